#pragma once
// Tracker data: what the image recogniser knows of one medallion picture.
//
// File layout (all integers little-endian, floats IEEE-754 binary32 little-endian):
//
//   offset  size  field
//   0       4     magic "TZTD"
//   4       4     u32 version, currently 1
//   8       4     u32 name length N, 1..255
//   12      N     name, UTF-8: the picture's marker name, the name the tracker reports
//   12+N    4     u32 picture width in pixels, 1..65535
//           4     u32 picture height in pixels, 1..65535
//           4     u32 descriptor kind: 0 none, 1 ORB (256-bit binary descriptors)
//           4     u32 descriptor size in bytes: 0 for kind none, 32 for ORB
//           4     u32 keypoint count K, at most 1,000,000 (0 for kind none)
//           24*K  keypoints: f32 x, f32 y (picture pixels), f32 size, f32 angle (degrees),
//                 f32 response, i32 octave; each within a quarter of the picture's larger
//                 side S of the picture, of a size in (0, 2S], an angle of -1 (none) or in
//                 0..360, an octave in 0..31 and a finite response
//           S*K   descriptors, S = descriptor size, in keypoint order
//           4     u32 thumbnail width TW, 0..512 (0: no thumbnail)
//           4     u32 thumbnail height TH, 0..512 (0 exactly when TW is 0)
//           TW*TH thumbnail: the picture shrunk to grey, 8 bits per pixel, rows top first;
//                 the recogniser aligns it with the frame to place the corners precisely
//
// The file ends right after the thumbnail. Zero keypoints is valid and means "name only":
// such a picture is known by name but can never be recognised in a frame.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace trackerdata {

inline constexpr std::uint32_t kTrackerDataVersion = 1;

enum class DescriptorKind : std::uint32_t { None = 0, Orb = 1 };

struct TrackerKeypoint {
  float x = 0;
  float y = 0;
  float size = 0;
  float angle = 0;
  float response = 0;
  std::int32_t octave = 0;

  bool operator==(const TrackerKeypoint&) const = default;
};

struct TrackerData {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  DescriptorKind kind = DescriptorKind::None;
  std::uint32_t descriptor_size = 0;
  std::vector<TrackerKeypoint> keypoints;
  std::vector<std::uint8_t> descriptors;  // keypoints.size() * descriptor_size bytes
  std::uint32_t thumbnail_width = 0;
  std::uint32_t thumbnail_height = 0;
  std::vector<std::uint8_t> thumbnail;  // thumbnail_width * thumbnail_height bytes

  bool operator==(const TrackerData&) const = default;
};

// Thrown for a malformed file, a file that cannot be read or written, or data that
// would not make a valid file. The message says what is wrong and where.
class TrackerDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

TrackerData ParseTrackerData(std::span<const std::byte> bytes);
std::vector<std::byte> SerializeTrackerData(const TrackerData& data);

TrackerData ReadTrackerData(const std::string& path);
// Replaces `path` atomically: readers see the old file or the new one, never a part.
void WriteTrackerData(const std::string& path, const TrackerData& data);

}  // namespace trackerdata
