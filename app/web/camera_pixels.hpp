#pragma once
// The browser camera's pictures as the recogniser takes them (BGR, 3 bytes a pixel): from the
// 2D canvas's RGBA, or from the camera's own YUV frames (I420, NV12) as WebCodecs copies them
// out, which costs a fraction of drawing the video on a canvas and reading that back.
#include <cstddef>
#include <cstdint>

namespace tazo::web {

enum class YuvLayout { I420, Nv12 };
enum class YuvMatrix { Bt601, Bt709 };

// Where a frame's planes lie in the buffer they were copied into (a VideoFrame's copyTo
// layout): for NV12 the chroma plane is `u` and `v` is unused.
struct YuvFrame {
  YuvLayout layout = YuvLayout::I420;
  YuvMatrix matrix = YuvMatrix::Bt601;
  bool full_range = false;  // 0-255 rather than studio range (16-235, 16-240)
  int width = 0, height = 0;
  std::size_t y_offset = 0, u_offset = 0, v_offset = 0;
  std::size_t y_stride = 0, u_stride = 0, v_stride = 0;
};

// Whether every row of every plane of `frame` lies inside `bytes` bytes (the layout comes from
// the page's script).
bool FitsIn(const YuvFrame& frame, std::size_t bytes);

// `bgr` holds width * height * 3 bytes. False, and nothing written, when the frame does not
// fit in `bytes` or has no pixels.
bool YuvToBgr(const std::uint8_t* data, std::size_t bytes, const YuvFrame& frame, std::uint8_t* bgr);

// `pixels` RGBA pixels to BGR.
void RgbaToBgr(const std::uint8_t* rgba, std::size_t pixels, std::uint8_t* bgr);

}  // namespace tazo::web
