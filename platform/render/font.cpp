/*
 * Opens one font file through FreeType and turns code points into alpha bitmaps and advances, each
 * cached on first use. Open() must succeed before anything else, since it builds the library, the
 * face and the file bytes that later calls share. measure() goes through glyph() at one reference
 * size and scales the result, so fitting text does not rasterize it at each size tried.
 * DecodeUtf8() stands apart and supplies the code points.
 */
#include "platform/render/font.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace render {

namespace {
constexpr int kMeasureSize = 64;
// A bound on the glyph cache: text of any script at many sizes cannot grow it without end.
constexpr std::size_t kMaxCachedGlyphs = 20000;
}  // namespace

struct Font::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::vector<std::uint8_t> bytes;  // FreeType reads the face from memory for its lifetime
  int size = 0;
  // The face goes before the library that owns it, and both before `bytes`, which is destroyed
  // after this body has run.
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

std::unique_ptr<Font> Font::Open(const std::string& path, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = "no font file " + path;
    return nullptr;
  }
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size == 0 || size > kMaxFileBytes) {
    error = "font file " + path + " is empty or too large";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->bytes.resize(static_cast<std::size_t>(size));
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(impl->bytes.data()), static_cast<std::streamsize>(size))) {
    error = "cannot read the font file " + path;
    return nullptr;
  }
  if (FT_Init_FreeType(&impl->library) != 0) {
    error = "FreeType did not start";
    return nullptr;
  }
  // A face without units_per_EM is refused because the metrics below are divided by it. Clearing
  // `face` leaves its release to FT_Done_FreeType.
  if (FT_New_Memory_Face(impl->library, impl->bytes.data(), static_cast<FT_Long>(impl->bytes.size()), 0,
                         &impl->face) != 0 ||
      !impl->face->units_per_EM) {
    impl->face = nullptr;
    error = path + " is not a font FreeType reads";
    return nullptr;
  }
  std::unique_ptr<Font> font(new Font());
  const float em = static_cast<float>(impl->face->units_per_EM);
  font->ascender_ = static_cast<float>(impl->face->ascender) / em;
  // Lines are at least one em apart: a height of 950 in a 1000-unit em gives 1.0, not 0.95.
  font->line_height_ = std::max(1.0f, static_cast<float>(impl->face->height) / em);
  font->impl_ = std::move(impl);
  return font;
}

Font::~Font() = default;

const Glyph& Font::glyph(char32_t code_point, int pixel_size) {
  pixel_size = std::clamp(pixel_size, 1, kMaxPixelSize);
  // The size fills the low 10 bits, which hold up to 1023, so a size clamped to 512 cannot run
  // into the code point.
  const std::uint64_t key = (static_cast<std::uint64_t>(code_point) << 10) | static_cast<std::uint64_t>(pixel_size);
  if (auto it = glyphs_.find(key); it != glyphs_.end()) return it->second;
  if (glyphs_.size() >= kMaxCachedGlyphs) glyphs_.clear();
  Glyph& g = glyphs_[key];
  FT_Face face = impl_->face;
  if (impl_->size != pixel_size) {
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size));
    impl_->size = pixel_size;
  }
  // On failure the glyph stays cached with no bitmap and half an em of advance, so text keeps its
  // spacing.
  if (FT_Load_Char(face, code_point, FT_LOAD_RENDER) != 0) {
    g.advance = static_cast<float>(pixel_size) / 2;
    return g;
  }
  const FT_Bitmap& bm = face->glyph->bitmap;
  g.width = static_cast<int>(bm.width);
  g.height = static_cast<int>(bm.rows);
  g.left = face->glyph->bitmap_left;
  g.top = face->glyph->bitmap_top;
  // FreeType gives advances in 1/64 pixel: 640 means 10 pixels.
  g.advance = static_cast<float>(face->glyph->advance.x) / 64.0f;
  if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && g.width > 0 && g.height > 0) {
    g.alpha.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height));
    for (int y = 0; y < g.height; ++y) {
      // Rows lie `pitch` bytes apart, which may exceed the width; copying row by row packs them
      // tightly.
      const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
      std::copy(row, row + g.width, g.alpha.begin() + static_cast<std::ptrdiff_t>(y) * g.width);
    }
  } else {
    g.width = g.height = 0;
  }
  return g;
}

float Font::measure(std::u32string_view text, float pixel_size) {
  float total = 0;
  for (char32_t c : text) {
    auto it = unit_advance_.find(c);
    if (it == unit_advance_.end()) {
      if (unit_advance_.size() >= kMaxCachedGlyphs) unit_advance_.clear();
      // An advance of 40 at size 64 is stored as 0.625, which gives 12.5 at size 20.
      it = unit_advance_.emplace(c, glyph(c, kMeasureSize).advance / kMeasureSize).first;
    }
    total += it->second;
  }
  return total * pixel_size;
}

std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // `n` is the number of continuation bytes the lead byte announces, or -1 when it cannot start
    // a sequence.
    int n = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (n < 0 || i + static_cast<std::size_t>(n) >= s.size() + (n == 0 ? 1 : 0)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The mask keeps the lead byte's payload. For E2 82 AC, n is 2 and c goes 0x2, 0x82, 0x20AC.
    char32_t c = n == 0 ? b : b & (0x3F >> n);
    bool ok = true;
    for (int k = 1; k <= n; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((cb >> 6) != 2) ok = false;
      c = (c << 6) | (cb & 0x3F);
    }
    if (!ok || c > 0x10FFFF) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(c);
    i += static_cast<std::size_t>(n) + 1;
  }
  return out;
}

}  // namespace render
