/*
 * Encodes bitmaps as PNG in memory through libpng, writes them to disk by way of a temporary file,
 * and reads pictures back as RGB. EncodePng checks the sizes and owns the buffers, while the inner
 * encode makes the libpng calls and can be left by a longjmp at any of them. Its callbacks append
 * output to the caller's vector and put the error message in the caller's string. WritePng builds
 * on EncodePng and takes an empty result as failure.
 */
#include "platform/render/png_writer.hpp"

#include "platform/render/material.hpp"
#include "platform/render/picture_library.hpp"

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace render {

namespace {

struct Sink {
  std::vector<std::uint8_t>* out;
};

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + length);
}
void flush_nothing(png_structp) {}

// libpng requires that an error handler does not return, so this one keeps the message and jumps
// back to the setjmp in encode. The string is the one given to png_create_write_struct.
void on_error(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  if (error) *error = message ? message : "libpng error";
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

// Kept free of objects with destructors: libpng leaves by longjmp on an error.
bool encode(const Bitmap& picture, int level, std::vector<std::uint8_t>& out, std::vector<png_bytep>& rows,
            std::string& error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  Sink sink{&out};
  // Returns 0 when first passed and 1 when on_error jumps here. It has to come before the calls
  // below, which may raise errors; out can then hold part of a file, which EncodePng clears.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, write_bytes, flush_nothing);
  png_set_compression_level(png, level);
  // The "sub" filter alone: nearly all of the adaptive filters' gain on rendered frames, for
  // a fraction of their time.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
               picture.alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The row table belongs to EncodePng, so it is still freed normally after a longjmp out of
  // libpng.
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const Bitmap& picture, std::string& error, int compression_level) {
  std::vector<std::uint8_t> out;
  const auto row_bytes = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.channels());
  // The buffer must match the size exactly, since the row pointers are worked out from it: 2 by 2
  // pixels take 12 bytes as RGB and 16 with alpha.
  if (picture.empty() || picture.rgb.size() != row_bytes * static_cast<std::size_t>(picture.height)) {
    error = "no picture to write";
    return out;
  }
  std::vector<png_bytep> rows(static_cast<std::size_t>(picture.height));
  for (int y = 0; y < picture.height; ++y)
    rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(picture.rgb.data()) + static_cast<std::size_t>(y) * row_bytes;
  // A starting guess to save reallocations; the vector grows if the PNG turns out larger.
  out.reserve(picture.rgb.size() / 4);
  if (!encode(picture, compression_level, out, rows, error)) {
    // Creating libpng's structures can fail without on_error being called, which leaves no
    // message.
    if (error.empty()) error = "libpng could not start";
    out.clear();
  }
  return out;
}

bool WritePng(const std::string& path, const Bitmap& picture, std::string& error, int compression_level) {
  const auto bytes = EncodePng(picture, error, compression_level);
  if (bytes.empty()) return false;
  // Placed beside the target, so the rename stays within one directory and a failed write leaves
  // the old file as it was.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
      error = "cannot write " + tmp;
      std::remove(tmp.c_str());
      return false;
    }
  }
  // The block above has ended, so the stream is closed before the file is renamed.
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    error = "cannot write " + path + ": " + ec.message();
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

Bitmap ReadPng(const std::string& path, std::string& error, std::size_t max_bytes) {
  Bitmap p;
  auto texture = ReadTextureFile(path, max_bytes, error);
  if (!texture) return p;
  p.width = texture->width();
  p.height = texture->height();
  p.rgb.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 3);
  const auto& px = texture->pixels();
  // Texture pixels are four bytes and bitmap pixels three, so pixel 5 goes from bytes 20 to 22
  // into bytes 15 to 17, and its alpha at 23 is left behind.
  for (std::size_t i = 0, n = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height); i < n; ++i)
    for (int k = 0; k < 3; ++k) p.rgb[i * 3 + static_cast<std::size_t>(k)] = px[i * 4 + static_cast<std::size_t>(k)];
  return p;
}

}  // namespace render
