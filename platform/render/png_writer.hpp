#pragma once
// PNG files of rendered frames, through libpng at a fast compression level: level 1 writes a
// 1080 x 1920 frame in about two fifths of the time of level 6 and a quarter of stb's writer,
// for files half again as large as level 6's (bench_render).
#include <cstdint>
#include <string>
#include <vector>

namespace render {

// A drawn frame or a generated picture: 8-bit RGB (or RGBA where `alpha`), rows from the top.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  bool alpha = false;  // four bytes a pixel
  bool empty() const { return width <= 0 || height <= 0; }
  int channels() const { return alpha ? 4 : 3; }
};

// The PNG bytes of a picture; empty and `error` set on failure.
std::vector<std::uint8_t> EncodePng(const Bitmap& picture, std::string& error, int compression_level = 1);
// Writes the file atomically (a temporary file renamed into place); false and `error` set on
// failure.
bool WritePng(const std::string& path, const Bitmap& picture, std::string& error, int compression_level = 1);
// Reads an 8-bit RGB or RGBA PNG (alpha dropped) of at most `max_bytes`; empty and `error`
// set on failure. For the tests' reference pictures.
Bitmap ReadPng(const std::string& path, std::string& error, std::size_t max_bytes = 64u << 20);

}  // namespace render
