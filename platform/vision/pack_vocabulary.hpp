#pragma once
// The pack vocabulary: the recogniser's search tree over every picture of a content pack,
// trained once by the pack build instead of at every load.
//
// File layout (all integers little-endian):
//
//   offset  size  field
//   0       4     magic "TZVC"
//   4       4     u32 version, currently 2
//   8       4     u32 node count N, 1..1,000,000
//   12      ...   N nodes, in id order (node 0 is the root):
//                   32     centre, a 256-bit binary descriptor
//                   4      u32 child count C, 0..64 (0: a leaf)
//                   4*C    u32 child ids, each greater than the node's own id; every node
//                          but the root is the child of exactly one node
//                 leaves are numbered in node order: the i-th node without children is leaf i
//           4     u32 picture count P, 0..100,000
//           ...   P pictures:
//                   4      u32 name length L, 1..255
//                   L      name, UTF-8: the picture's marker name
//                   4      u32 keypoint count K, at most 1,000,000
//                   8      u64 fingerprint of the picture's descriptors (see below)
//                   4*K    u32 leaf of each descriptor, in keypoint order, each < leaf count
//
//           4     u32 CRC-32 (the one of zlib and PNG) of every byte before it
//
// The file ends right after the checksum. The fingerprint is the 64-bit FNV-1a hash of
// K as a u32 followed by the K descriptors' bytes. A recogniser uses the file for a set of
// loaded pictures only when every loaded picture with keypoints is in it with the same
// name, count and fingerprint; otherwise it trains a tree over the loaded pictures itself, as
// it does for a file that is damaged (its checksum disagrees) or of another version.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/trackerdata/tracker_data.hpp"

namespace vision {

inline constexpr std::uint32_t kPackVocabularyVersion = 2;
// Where the pack build puts it, relative to the packed-assets folder: beside the tracker data.
inline constexpr const char* kPackVocabularyPath = "trackers/pack.tzvoc";

// Thrown for a malformed file, or one that cannot be read or written; says what and where.
class VocabularyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PackVocabulary;

// Trains the tree over `pictures` (pictures without keypoints take no part) and lays it out
// as a file. Deterministic for the same pictures in the same order.
std::vector<std::byte> BuildPackVocabulary(const std::vector<trackerdata::TrackerData>& pictures);
std::shared_ptr<const PackVocabulary> ParsePackVocabulary(std::span<const std::byte> bytes);

// Files larger than this are refused before they are read.
inline constexpr std::uintmax_t kMaxPackVocabularyBytes = std::uintmax_t{64} << 20;
std::shared_ptr<const PackVocabulary> ReadPackVocabulary(const std::string& path);
// Replaces `path` atomically: readers see the old file or the new one, never a part.
void WritePackVocabulary(const std::string& path, const std::vector<trackerdata::TrackerData>& pictures);

// Every loaded picture with keypoints is one the vocabulary was built over.
bool Covers(const PackVocabulary& vocabulary, const std::vector<trackerdata::TrackerData>& pictures);
std::size_t PictureCount(const PackVocabulary& vocabulary);

}  // namespace vision
