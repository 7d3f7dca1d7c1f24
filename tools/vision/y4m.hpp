#pragma once
// Camera clips for the browser's fake camera: a medallion picture on a background, still or
// moving a little, written as YUV4MPEG2 (4:2:0), the form Chromium's
// --use-file-for-fake-video-capture plays in a loop.
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <vector>

#include "platform/vision/image.hpp"

namespace tools {

class Y4mError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ClipOptions {
  int width = 640;
  int height = 480;
  int frames = 30;
  float width_fraction = 0.45f;  // the medallion's width against the frame's
  float motion_pixels = 0;       // 0: still; else the medallion circles by this much over the clip
  float motion_degrees = 0;      // and turns back and forth by this much
  std::uint64_t background_seed = 0x7AB1E;
};

// The clip's frames (Bgr8). The motion makes one whole period, so the clip loops without a jump.
// Throws Y4mError for sizes or counts out of range (an odd size has no 4:2:0 form).
std::vector<vision::Image> MedallionClip(const vision::Image& picture, const ClipOptions& options);

// Frames of one even size, Gray8, Bgr8, Rgb8 or Rgba8, as BT.601 studio-range Y'CbCr with
// chroma averaged over each 2x2 block (centred, "C420jpeg"). Throws Y4mError.
void WriteY4m(std::ostream& out, const std::vector<vision::Image>& frames, int fps);

// A clip read back (Bgr8 frames), for checks. At most `max_frames` frames and 64 MiB of
// pixels; a malformed header or a short frame is a Y4mError.
struct Y4mClip {
  int width = 0;
  int height = 0;
  int fps_numerator = 0;
  int fps_denominator = 0;
  std::vector<vision::Image> frames;
};
Y4mClip ReadY4m(std::istream& in, int max_frames = 1000);

}  // namespace tools
