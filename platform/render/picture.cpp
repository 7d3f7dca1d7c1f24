/*
 * Turns PNG and JPEG bytes into tightly packed 8-bit pixels and back, and reads picture files
 * whole. Decoding goes over the bytes twice: the header pass settles format, size and orientation,
 * and then stb fills a buffer of its own that is copied into the result and, on request, turned
 * upright. The orientation comes from a small parser here that walks the JPEG segments to the EXIF
 * block. Both encoders go through one argument check and gather stb's output through the same
 * callback. Input that is refused leaves as a PictureError.
 */
#include "platform/render/picture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

// Only the decoders we accept, every function private to this file, so that no other user of
// stb in the program can clash with these symbols. The size limit is ours (below), checked on
// the header, so stb's own is left at its default.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#if __has_include(<stb/stb_image.h>)
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#else
#include <stb_image.h>
#include <stb_image_write.h>
#endif

namespace render {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The size is compared first, so memcmp never reads past the end of a short input.
bool StartsWith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

bool IsPng(std::span<const std::uint8_t> b) { return StartsWith(b, kPngSignature); }
bool IsJpeg(std::span<const std::uint8_t> b) {
  // The start-of-image marker FF D8, then the FF that opens the next marker.
  return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

const char* FormatName(PictureFormat f) { return f == PictureFormat::Png ? "PNG" : "JPEG"; }

// The orientation tag (0x0112) of the first image directory of an EXIF block, or 1.
int ExifOrientation(std::span<const std::uint8_t> tiff) {
  // Eight bytes hold what is read before the directory: the byte order mark, the number 42 and the
  // directory's offset. Whatever cannot be understood gives 1, so a bad EXIF block leaves the
  // picture unturned and does not fail the decoding.
  if (tiff.size() < 8) return 1;
  // "II" means low byte first and "MM" high byte first. The bytes 00 06 read as 6 under "MM" but
  // as 1536 under "II", so both readers below depend on this flag.
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
  const auto u16 = [&](std::size_t at) -> std::uint32_t {
    return little ? tiff[at] | (tiff[at + 1] << 8) : (tiff[at] << 8) | tiff[at + 1];
  };
  const auto u32 = [&](std::size_t at) -> std::uint32_t {
    return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
  };
  if (u16(2) != 42) return 1;
  const std::size_t ifd = u32(4);
  // At least eight bytes are present, so the subtraction cannot wrap; the two-byte entry count has
  // to fit at the offset.
  if (ifd > tiff.size() - 2) return 1;
  const std::size_t entries = u16(ifd);
  for (std::size_t i = 0; i < entries; ++i) {
    // Entries are 12 bytes each and follow the count: tag at 0, type at 2, number of values at 4,
    // value at 8. With the directory at 8, entry 0 starts at 10 and entry 1 at 22.
    const std::size_t at = ifd + 2 + 12 * i;
    if (at > tiff.size() - 12) return 1;
    if (u16(at) == 0x0112 && u16(at + 2) == 3) {  // SHORT
      // A SHORT sits in the first two bytes of the four-byte value field in either byte order, so
      // it is read with u16 and not u32.
      const std::uint32_t v = u16(at + 8);
      return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
    }
  }
  return 1;
}

// Walks the marker segments before the first frame for an APP1 "Exif" block.
int JpegOrientation(std::span<const std::uint8_t> b) {
  // Skips the two bytes of the start-of-image marker, which IsJpeg has already matched.
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return 1;
    const std::uint8_t marker = b[at + 1];
    // A marker may be preceded by extra FF bytes, so the walk moves on by one byte and looks
    // again.
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // Stops at the start of scan (DA) or at a frame header. C4 and CC lie in the same range but
    // hold Huffman tables and arithmetic coding conditions, so they are stepped over like other
    // segments.
    if (marker == 0xDA || (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC)) return 1;
    const std::size_t length = (static_cast<std::size_t>(b[at + 2]) << 8) | b[at + 3];
    // The length counts its own two bytes but not the marker's. Below 2 the body size would wrap
    // around; a segment reaching past the end stops the walk.
    if (length < 2 || at + 2 + length > b.size()) return 1;
    const auto body = b.subspan(at + 4, length - 2);
    constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (marker == 0xE1 && StartsWith(body, kExif)) return ExifOrientation(body.subspan(6));
    // Marker plus length: a segment at 2 with length 16 ends at 20, where the next marker is
    // expected.
    at += 2 + length;
  }
  return 1;
}

// Source pixel of destination (x, y) for each EXIF orientation; w and h are the source's size.
void Orient(Picture& p, int orientation) {
  if (orientation <= 1 || orientation > 8) return;
  const int w = p.width, h = p.height, c = p.channels;
  // Orientations 5 to 8 exchange rows and columns, so the result is as wide as the source is high.
  const bool swap = orientation >= 5;
  const int dw = swap ? h : w, dh = swap ? w : h;
  std::vector<std::uint8_t> out(p.pixels.size());
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; ++x) {
      int sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        // A quarter turn clockwise. For a source 4 wide and 2 high the result is 2 by 4, and its
        // pixel (0, 0) comes from source (0, 1), the bottom left corner.
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        case 8: sx = w - 1 - y, sy = x; break;
        default: break;
      }
      const auto from =
          (static_cast<std::size_t>(sy) * static_cast<std::size_t>(w) + static_cast<std::size_t>(sx)) *
          static_cast<std::size_t>(c);
      const auto to =
          (static_cast<std::size_t>(y) * static_cast<std::size_t>(dw) + static_cast<std::size_t>(x)) *
          static_cast<std::size_t>(c);
      std::memcpy(out.data() + to, p.pixels.data() + from, static_cast<std::size_t>(c));
    }
  }
  p.pixels = std::move(out);
  p.width = dw;
  p.height = dh;
}

// stb takes lengths as int, so larger inputs are refused before the conversion could change their
// value.
int CheckedSize(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) throw PictureError("no picture data");
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw PictureError("picture data too large");
  }
  return static_cast<int>(bytes.size());
}

// The write callback of both stb encoders. It can be called many times for one picture, so each
// piece goes after the ones before it; context is the output vector.
void Append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

// The stride may exceed a row's bytes but not fall short of them: 10 RGB pixels need at least 30.
// It must also fit an int, which is how stb's PNG writer takes it. Two channels are refused,
// although ReadPictureHeader can report them.
void CheckEncodable(const std::uint8_t* pixels, int width, int height, int channels, std::size_t stride) {
  if (!pixels || width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
      (channels != 1 && channels != 3 && channels != 4) ||
      stride < static_cast<std::size_t>(width) * static_cast<std::size_t>(channels) ||
      stride > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw PictureError("cannot encode a picture of " + std::to_string(width) + " x " +
                       std::to_string(height) + " pixels and " + std::to_string(channels) + " channels");
  }
}

}  // namespace

PictureHeader ReadPictureHeader(std::span<const std::uint8_t> bytes) {
  const int size = CheckedSize(bytes);
  PictureHeader h;
  if (IsPng(bytes)) {
    h.format = PictureFormat::Png;
  } else if (IsJpeg(bytes)) {
    h.format = PictureFormat::Jpeg;
  } else {
    throw PictureError("not a PNG or JPEG picture");
  }
  // Reads the dimensions without decoding pixels. The channel count is the stored one, which may
  // differ from what DecodePicture is asked to produce.
  if (!stbi_info_from_memory(bytes.data(), size, &h.width, &h.height, &h.channels)) {
    throw PictureError(std::string("damaged ") + FormatName(h.format) + " header (" + stbi_failure_reason() +
                       ")");
  }
  if (h.width <= 0 || h.height <= 0) {
    throw PictureError(std::string(FormatName(h.format)) + " picture of " + std::to_string(h.width) + " x " +
                       std::to_string(h.height) + " pixels");
  }
  if (h.width > kMaxPictureSide || h.height > kMaxPictureSide) {
    throw PictureError(std::string(FormatName(h.format)) + " picture of " + std::to_string(h.width) + " x " +
                       std::to_string(h.height) + " pixels is too large: at most " +
                       std::to_string(kMaxPictureSide) + " pixels a side are read");
  }
  // Only JPEGs are searched; a PNG keeps the default orientation of 1.
  if (h.format == PictureFormat::Jpeg) h.orientation = JpegOrientation(bytes);
  return h;
}

Picture DecodePicture(std::span<const std::uint8_t> bytes, const DecodeOptions& options) {
  if (options.channels != 1 && options.channels != 3 && options.channels != 4) {
    throw PictureError("cannot decode to " + std::to_string(options.channels) + " channels");
  }
  const PictureHeader header = ReadPictureHeader(bytes);
  int w = 0, h = 0, stored = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> decoded(
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &stored, options.channels),
      stbi_image_free);
  if (!decoded) {
    throw PictureError(std::string("damaged ") + FormatName(header.format) + " picture (" +
                       stbi_failure_reason() + ")");
  }
  // The limits were checked on the header's size, so a decoded picture of another size is not
  // accepted.
  if (w != header.width || h != header.height) {
    throw PictureError(std::string("damaged ") + FormatName(header.format) + " picture (its size changed)");
  }
  Picture p;
  p.width = w;
  p.height = h;
  p.channels = options.channels;
  const std::size_t n =
      static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(options.channels);
  p.pixels.assign(decoded.get(), decoded.get() + n);
  // Frees stb's buffer before Orient allocates its own copy, so at most two full pictures are held
  // at once; at the largest RGBA size each takes 256 MiB.
  decoded.reset();
  if (options.upright) Orient(p, header.orientation);
  return p;
}

std::vector<std::uint8_t> ReadPictureFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Kept at once, since building the message could change errno.
    const int err = errno;
    throw PictureError(
        path + (err == ENOENT ? ": no such file" : ": cannot open: " + std::string(std::strerror(err))));
  }
  // Closes the descriptor on every way out, including the throws below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw PictureError(path + ": not a file");
  const auto too_large = [&] {
    return PictureError(path + ": over the " + std::to_string(kMaxPictureFileBytes >> 20) +
                        " MiB a picture file may have");
  };
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxPictureFileBytes) throw too_large();
  // Read up to one byte past the limit, so that a file that grew since fstat is caught too.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      // A full buffer does not yet mean the end of the file. It doubles up to one byte past the
      // limit, and filling that last byte proves the file too large. An unchanged file of 100
      // bytes gets a buffer of 101 and ends on a zero read without growing.
      if (bytes.size() > kMaxPictureFileBytes) throw too_large();
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxPictureFileBytes + 1));
    }
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (errno == EINTR) continue;
      throw PictureError(path + ": cannot read: " + std::strerror(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the spare space; an empty file gives an empty vector, which the decoder then refuses.
  bytes.resize(got);
  return bytes;
}

std::vector<std::uint8_t> EncodePng(const std::uint8_t* pixels, int width, int height, int channels,
                                    std::size_t stride) {
  CheckEncodable(pixels, width, height, channels, stride);
  std::vector<std::uint8_t> out;
  if (!stbi_write_png_to_func(Append, &out, width, height, channels, pixels, static_cast<int>(stride))) {
    throw PictureError("cannot encode the picture as PNG");
  }
  return out;
}

std::vector<std::uint8_t> EncodeJpeg(const std::uint8_t* pixels, int width, int height, int channels,
                                     std::size_t stride, int quality) {
  CheckEncodable(pixels, width, height, channels, stride);
  // The JPEG writer takes tightly packed rows only.
  const std::size_t row = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  std::vector<std::uint8_t> packed;
  // Rows with padding are copied together first. With 10 RGB pixels and a stride of 32, each row
  // gives 30 bytes and its last 2 are left out. packed must outlive the encoder call, because
  // pixels points into it from here on.
  if (stride != row) {
    packed.resize(row * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
      std::memcpy(packed.data() + row * static_cast<std::size_t>(y),
                  pixels + stride * static_cast<std::size_t>(y), row);
    }
    pixels = packed.data();
  }
  std::vector<std::uint8_t> out;
  if (!stbi_write_jpg_to_func(Append, &out, width, height, channels, pixels, quality)) {
    throw PictureError("cannot encode the picture as JPEG");
  }
  return out;
}

}  // namespace render
