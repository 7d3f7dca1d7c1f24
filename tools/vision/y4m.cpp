/*
 * Builds a looping clip of one picture circling over a soft background, writes frames as
 * YUV4MPEG2, and reads such a stream back into Bgr8 images. MedallionClip works out the picture's
 * four corners for each frame and leaves the drawing to RenderAt; its frames can go straight to
 * WriteY4m, which stores a full-size luma plane and then two quarter-size chroma planes. ReadY4m
 * undoes that layout with the inverse colour matrix, so a change to the planes or factors of one
 * has to be matched in the other. Bad sizes, options and streams end in a Y4mError.
 */
#include "tools/vision/y4m.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <istream>
#include <numbers>
#include <ostream>
#include <string>

#include "tools/vision/picture_generator.hpp"
#include "tools/vision/synthetic_scene.hpp"

namespace tools {
namespace {

constexpr int kMaxSide = 4096;
constexpr std::size_t kMaxClipBytes = std::size_t{64} << 20;
constexpr std::size_t kMaxHeader = 256;

// Rounds first and clamps second: 255.4 gives 255, 300 gives 255 and -3 gives 0. Without the clamp
// the cast would wrap round.
std::uint8_t Clamp8(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// The pixel at (x, y) as R, G, B.
std::array<float, 3> Rgb(const vision::Image& im, int x, int y) {
  // No bounds are tested here, so callers keep x and y inside the image and make sure that its
  // pixel buffer is full. Alpha is ignored.
  const int n = vision::ChannelCount(im.format);
  const std::uint8_t* p =
      im.pixels.data() + static_cast<std::size_t>(y) * im.stride() + static_cast<std::size_t>(x * n);
  switch (im.format) {
    case vision::PixelFormat::Gray8: return {float(p[0]), float(p[0]), float(p[0])};
    case vision::PixelFormat::Bgr8: return {float(p[2]), float(p[1]), float(p[0])};
    case vision::PixelFormat::Rgb8:
    case vision::PixelFormat::Rgba8: return {float(p[0]), float(p[1]), float(p[2])};
  }
  return {};
}

// A calm table top for the medallion to lie on: a generated picture, blurred and faded toward
// gray, so that it has texture but draws no features away from the medallion.
vision::Image Background(std::uint64_t seed, int width, int height) {
  const vision::Image busy = GeneratePicture(seed, width, height);
  vision::Image out{width, height, vision::PixelFormat::Bgr8, std::vector<std::uint8_t>(busy.pixels.size())};
  constexpr int r = 3;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0, count = 0;
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx) {
            // Coordinates past an edge repeat the edge pixel, so each mean is taken over 49
            // samples, in the corners too.
            const int sx = std::clamp(x + dx, 0, width - 1), sy = std::clamp(y + dy, 0, height - 1);
            sum += busy.pixels[(static_cast<std::size_t>(sy) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(sx)) *
                                   3 +
                               static_cast<std::size_t>(c)];
            ++count;
          }
        // The mean keeps 35 % of its value and 78 is added, so the output lies between 78 and 167
        // whatever the generated picture holds.
        out.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x)) *
                       3 +
                   static_cast<std::size_t>(c)] =
            Clamp8(0.35f * static_cast<float>(sum) / static_cast<float>(count) + 0.65f * 120.0f);
      }
  return out;
}

// Both sides must be even because one chroma sample serves a 2x2 block. The upper limit also keeps
// int products such as y * w + x far from overflow.
void CheckEvenSize(int width, int height) {
  if (width < 2 || height < 2 || width > kMaxSide || height > kMaxSide || width % 2 || height % 2)
    throw Y4mError("frame size " + std::to_string(width) + " x " + std::to_string(height) +
                   " out of range (even, 2..4096)");
}

// Reads the digits in [from, to) of the token; a sign or a space is refused. The size of v is
// tested before the multiplication, so the largest result is 1000009 and the int cannot overflow.
int HeaderNumber(const std::string& token, std::size_t from, std::size_t to, const char* what) {
  int v = 0;
  if (from >= to) throw Y4mError(std::string("y4m header: empty ") + what);
  for (std::size_t i = from; i < to; ++i) {
    if (token[i] < '0' || token[i] > '9' || v > 100000)
      throw Y4mError(std::string("y4m header: bad ") + what);
    v = v * 10 + (token[i] - '0');
  }
  return v;
}

// Consumes the newline but does not return it, which leaves the stream at the first byte after the
// line. A stream that ends before a newline is an error, even if some text was read.
std::string ReadLine(std::istream& in, const char* what) {
  std::string line;
  char c = 0;
  while (in.get(c)) {
    if (c == '\n') return line;
    if (line.size() >= kMaxHeader) throw Y4mError(std::string(what) + " longer than 256 bytes");
    line += c;
  }
  throw Y4mError(std::string(what) + " cut short");
}

}  // namespace

std::vector<vision::Image> MedallionClip(const vision::Image& picture, const ClipOptions& o) {
  CheckEvenSize(o.width, o.height);
  if (picture.empty()) throw Y4mError("empty medallion picture");
  if (o.frames < 1 || o.frames > 3000) throw Y4mError("frames out of range 1..3000");
  // The range tests are written as a negated "inside" so that NaN, for which every comparison is
  // false, is refused as well.
  if (!(o.width_fraction >= 0.05f && o.width_fraction <= 1.0f))
    throw Y4mError("width fraction out of range 0.05..1");
  if (!(o.motion_pixels >= 0 && o.motion_pixels <= 100)) throw Y4mError("motion out of range 0..100 pixels");
  if (!(o.motion_degrees >= 0 && o.motion_degrees <= 45)) throw Y4mError("turn out of range 0..45 degrees");
  // Made once and shared by the frames, so only the medallion moves.
  const vision::Image background = Background(o.background_seed, o.width, o.height);
  // Half sizes, since the corners are laid out round the centre. With the default options half_w
  // is 0.45 * 640 / 2 = 144 pixels; the height follows from the picture's own proportions.
  const float half_w = 0.5f * o.width_fraction * static_cast<float>(o.width);
  const float half_h = half_w * static_cast<float>(picture.height) / static_cast<float>(picture.width);
  std::vector<vision::Image> frames;
  frames.reserve(static_cast<std::size_t>(o.frames));
  for (int i = 0; i < o.frames; ++i) {
    // Divides by the frame count, not by one less, so the last frame stops a step short of the
    // first. With 30 frames the step is 12 degrees, and the jump from frame 29 to frame 0 is the
    // same step.
    const float t = 2 * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(o.frames);
    const float cx = 0.5f * static_cast<float>(o.width) + o.motion_pixels * std::cos(t);
    const float cy = 0.5f * static_cast<float>(o.height) + o.motion_pixels * std::sin(t);
    const float a = o.motion_degrees * std::sin(t) * std::numbers::pi_v<float> / 180;
    const float ca = std::cos(a), sa = std::sin(a);
    // The corner order is the one RenderAt expects: (0,0), (w,0), (w,h), (0,h) of the picture.
    // Another order would mirror or turn it.
    const std::array<std::array<float, 2>, 4> local{
        {{-half_w, -half_h}, {half_w, -half_h}, {half_w, half_h}, {-half_w, half_h}}};
    std::array<vision::Point2, 4> corners{};
    for (std::size_t k = 0; k < 4; ++k)
      corners[k] = {cx + ca * local[k][0] - sa * local[k][1], cy + sa * local[k][0] + ca * local[k][1]};
    frames.push_back(RenderAt(picture, corners, background, o.width, o.height));
  }
  return frames;
}

void WriteY4m(std::ostream& out, const std::vector<vision::Image>& frames, int fps) {
  if (frames.empty()) throw Y4mError("no frames");
  if (fps < 1 || fps > 240) throw Y4mError("frame rate out of range 1..240");
  const int w = frames.front().width, h = frames.front().height;
  CheckEvenSize(w, h);
  out << "YUV4MPEG2 W" << w << " H" << h << " F" << fps << ":1 Ip A1:1 C420jpeg\n";
  const std::size_t luma = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  // One frame as stored: Y, then Cb, then Cr. For 640 x 480 that is 307200 + 76800 + 76800 =
  // 460800 bytes.
  std::vector<char> plane(luma + luma / 2);
  for (const auto& f : frames) {
    // Each frame is checked when its turn comes, so a throw here can leave the header and earlier
    // frames already in the stream.
    if (f.width != w || f.height != h) throw Y4mError("frames of different sizes");
    if (f.pixels.size() != f.stride() * static_cast<std::size_t>(h))
      throw Y4mError("frame holds too few pixels");
    char* y_plane = plane.data();
    char* cb_plane = y_plane + luma;
    char* cr_plane = cb_plane + luma / 4;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const auto [r, g, b] = Rgb(f, x, y);
        // Studio range: black gives 16, and white gives 16 + 219 = 235.
        y_plane[static_cast<std::size_t>(y * w + x)] =
            static_cast<char>(Clamp8(16 + 0.256788f * r + 0.504129f * g + 0.097906f * b));
      }
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x) {
        float r = 0, g = 0, b = 0;
        for (int k = 0; k < 4; ++k) {
          // k runs over the 2x2 block: k % 2 is the column and k / 2 the row. R, G and B are
          // averaged before the conversion to chroma.
          const auto p = Rgb(f, 2 * x + k % 2, 2 * y + k / 2);
          r += p[0] / 4, g += p[1] / 4, b += p[2] / 4;
        }
        const auto i = static_cast<std::size_t>(y * (w / 2) + x);
        // The three factors of each chroma row add up to zero, so any gray gives exactly the
        // neutral 128.
        cb_plane[i] = static_cast<char>(Clamp8(128 - 0.148223f * r - 0.290993f * g + 0.439216f * b));
        cr_plane[i] = static_cast<char>(Clamp8(128 + 0.439216f * r - 0.367789f * g - 0.071427f * b));
      }
    out << "FRAME\n";
    out.write(plane.data(), static_cast<std::streamsize>(plane.size()));
  }
  // A failed stream stays failed, so this one test covers the header and all frames. Nothing is
  // flushed here.
  if (!out) throw Y4mError("write failed");
}

Y4mClip ReadY4m(std::istream& in, int max_frames) {
  const std::string header = ReadLine(in, "y4m header");
  if (header.rfind("YUV4MPEG2 ", 0) != 0) throw Y4mError("not a YUV4MPEG2 stream");
  Y4mClip clip;
  // Starts just past the ten characters of the signature and its space. Tags not handled below are
  // skipped, and a header without a C tag is taken as 4:2:0.
  std::size_t pos = 10;
  while (pos < header.size()) {
    std::size_t end = header.find(' ', pos);
    if (end == std::string::npos) end = header.size();
    if (end > pos) {
      const char tag = header[pos];
      if (tag == 'W') clip.width = HeaderNumber(header, pos + 1, end, "width");
      if (tag == 'H') clip.height = HeaderNumber(header, pos + 1, end, "height");
      if (tag == 'F') {
        // The search can run on into a later tag: in "F30 A1:1" it finds the colon of A1:1. The
        // comparison with end refuses that case.
        const std::size_t colon = header.find(':', pos);
        if (colon == std::string::npos || colon > end) throw Y4mError("y4m header: bad frame rate");
        clip.fps_numerator = HeaderNumber(header, pos + 1, colon, "frame rate");
        clip.fps_denominator = HeaderNumber(header, colon + 1, end, "frame rate");
      }
      if (tag == 'C') {
        const std::string c = header.substr(pos + 1, end - pos - 1);
        if (c != "420" && c != "420jpeg" && c != "420mpeg2" && c != "420paldv")
          throw Y4mError("y4m header: colour space " + c + " is not 4:2:0");
      }
    }
    pos = end + 1;
  }
  // A missing W or H leaves its zero in the clip and is caught here, before the size is used for
  // any allocation.
  CheckEvenSize(clip.width, clip.height);
  if (clip.fps_numerator <= 0 || clip.fps_denominator <= 0) throw Y4mError("y4m header: no frame rate");
  const auto w = static_cast<std::size_t>(clip.width), h = static_cast<std::size_t>(clip.height);
  std::vector<char> plane(w * h + w * h / 2);
  std::size_t total = 0;
  // The end of the stream is accepted only here, between frames; inside a frame it is an error.
  while (in.peek() != std::char_traits<char>::eof()) {
    if (static_cast<int>(clip.frames.size()) >= max_frames) throw Y4mError("more than the frames allowed");
    // Counts stored 4:2:0 bytes and is tested before the frame is read. At 640 x 480 the limit
    // allows 145 frames, so it can bite before max_frames does. The decoded Bgr8 frames take twice
    // that space.
    total += plane.size();
    if (total > kMaxClipBytes) throw Y4mError("clip larger than 64 MiB");
    const std::string frame_header = ReadLine(in, "frame header");
    // Only the prefix is compared, so parameters after FRAME are accepted and ignored.
    if (frame_header.rfind("FRAME", 0) != 0) throw Y4mError("frame header missing");
    if (!in.read(plane.data(), static_cast<std::streamsize>(plane.size()))) throw Y4mError("frame cut short");
    vision::Image im{clip.width, clip.height, vision::PixelFormat::Bgr8,
                     std::vector<std::uint8_t>(w * h * 3)};
    const auto* yp = reinterpret_cast<const std::uint8_t*>(plane.data());
    const auto* cbp = yp + w * h;
    const auto* crp = cbp + w * h / 4;
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const float yy = 1.164383f * (static_cast<float>(yp[y * w + x]) - 16);
        // Each chroma sample is repeated over its 2x2 block without interpolation. In a frame 640
        // wide, pixel (5, 3) uses sample 1 * 320 + 2 = 322.
        const std::size_t ci = (y / 2) * (w / 2) + x / 2;
        const float cb = static_cast<float>(cbp[ci]) - 128, cr = static_cast<float>(crp[ci]) - 128;
        std::uint8_t* px = im.pixels.data() + (y * w + x) * 3;
        px[0] = Clamp8(yy + 2.017232f * cb);
        px[1] = Clamp8(yy - 0.391762f * cb - 0.812968f * cr);
        px[2] = Clamp8(yy + 1.596027f * cr);
      }
    clip.frames.push_back(std::move(im));
  }
  if (clip.frames.empty()) throw Y4mError("no frames");
  return clip;
}

}  // namespace tools
