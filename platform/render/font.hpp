#pragma once
// A TrueType font through FreeType: glyph bitmaps and advances at whole pixel sizes, for the
// renderer's UI text and the art generator's labels.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace render {

struct Glyph {
  int width = 0, height = 0;  // of the bitmap
  int left = 0, top = 0;      // bitmap origin from the pen position, top upwards
  float advance = 0;          // pixels
  std::vector<std::uint8_t> alpha;
};

class Font {
 public:
  static constexpr std::size_t kMaxFileBytes = 32u << 20;
  static constexpr int kMaxPixelSize = 512;

  // None and `error` set when the file is missing, too large or not a font.
  static std::unique_ptr<Font> Open(const std::string& path, std::string& error);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // The glyph of a code point (a box when the font has none); sizes are clamped to 1..512.
  const Glyph& glyph(char32_t code_point, int pixel_size);
  // Advance at a size, from a measure at a reference size: cheap, close enough to fit text.
  float measure(std::u32string_view text, float pixel_size);
  float ascender(float pixel_size) const { return ascender_ * pixel_size; }
  float line_height(float pixel_size) const { return line_height_ * pixel_size; }

 private:
  Font() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::unordered_map<std::uint64_t, Glyph> glyphs_;
  std::unordered_map<char32_t, float> unit_advance_;
  float ascender_ = 0.8f, line_height_ = 1.2f;  // per pixel of size
};

// UTF-8 to code points; a malformed sequence gives U+FFFD and moves on by one byte.
std::u32string DecodeUtf8(std::string_view text);

}  // namespace render
