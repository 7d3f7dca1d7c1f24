/*
 * Converts picture data to and from a byte layout in memory, and wraps both directions in file
 * access. Parsing moves a bounds-checked cursor over the input, serialising appends little-endian
 * words, and both run the same checks on names, headers, keypoints and thumbnails. The first bad
 * field ends the work with a TrackerDataError, so no partial result is returned. Writing
 * serialises everything before it touches the disk, then fills a temporary file and renames it
 * over the target. A change to the field order has to be made in the parser and the serialiser
 * alike.
 */
#include "platform/trackerdata/tracker_data.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

namespace trackerdata {
namespace {

constexpr char kMagic[4] = {'T', 'Z', 'T', 'D'};
constexpr std::uint32_t kMaxNameLength = 255;
constexpr std::uint32_t kMaxSide = 65535;
constexpr std::uint32_t kMaxKeypoints = 1'000'000;
// Five floats and one 32-bit integer, 6 * 4 bytes. It must match the keypoint loops of both the
// parser and the serialiser.
constexpr std::size_t kKeypointBytes = 24;
constexpr std::uint32_t kOrbDescriptorSize = 32;
constexpr std::uint32_t kMaxThumbnailSide = 512;

[[noreturn]] void Fail(const std::string& what) { throw TrackerDataError("tracker data: " + what); }

// A cursor over bytes it does not own, which must outlive it. The position moves only after need()
// has passed, so it never exceeds the size and the subtractions below cannot wrap.
class Reader {
 public:
  explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}

  void need(std::size_t n, const char* what) const {
    // Compares with what is left rather than adding n to the position, a sum that could overflow
    // for a huge n.
    if (bytes_.size() - pos_ < n) {
      Fail("truncated " + std::string(what) + " at offset " + std::to_string(pos_) + ": need " +
           std::to_string(n) + " bytes, " + std::to_string(bytes_.size() - pos_) + " left");
    }
  }

  std::uint32_t u32(const char* what) {
    need(4, what);
    std::uint32_t v = 0;
    // Goes from the last byte to the first, so the result does not depend on the machine's byte
    // order: 01 02 00 00 gives 0x0201, or 513.
    for (int i = 3; i >= 0; --i)
      v = (v << 8) | std::to_integer<std::uint32_t>(bytes_[pos_ + static_cast<std::size_t>(i)]);
    pos_ += 4;
    return v;
  }

  // Keeps the bit pattern, so NaN and infinity come through here; CheckKeypoint refuses them.
  float f32(const char* what) { return std::bit_cast<float>(u32(what)); }

  // Returns a view into the input, not a copy; the parser copies what it keeps.
  std::span<const std::byte> take(std::size_t n, const char* what) {
    need(n, what);
    auto s = bytes_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

  std::size_t pos() const { return pos_; }
  std::size_t left() const { return bytes_.size() - pos_; }

 private:
  std::span<const std::byte> bytes_;
  std::size_t pos_ = 0;
};

void PutU32(std::vector<std::byte>& out, std::uint32_t v) {
  // Lowest byte first, the reverse of Reader::u32: 513 is written as 01 02 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFFu));
}

void PutF32(std::vector<std::byte>& out, float v) { PutU32(out, std::bit_cast<std::uint32_t>(v)); }

// The rules shared by reading and writing, so that a written file always reads back.
void CheckHeader(std::uint32_t width, std::uint32_t height, std::uint32_t kind, std::uint32_t descriptor_size,
                 std::uint64_t count) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    Fail("picture size " + std::to_string(width) + "x" + std::to_string(height) + " out of range 1..65535");
  }
  // The kind arrives as a plain number because a file can hold values that the enum does not name.
  if (kind == static_cast<std::uint32_t>(DescriptorKind::None)) {
    if (descriptor_size != 0 || count != 0) {
      Fail("descriptor kind none must have descriptor size 0 and no keypoints");
    }
  } else if (kind == static_cast<std::uint32_t>(DescriptorKind::Orb)) {
    // Required even when there are no keypoints.
    if (descriptor_size != kOrbDescriptorSize) {
      Fail("ORB descriptor size must be 32, got " + std::to_string(descriptor_size));
    }
  } else {
    Fail("unknown descriptor kind " + std::to_string(kind));
  }
  // The count is 64 bits wide so that an overlong list is measured here at its true length, before
  // the serialiser narrows it to 32 bits.
  if (count > kMaxKeypoints) Fail("keypoint count " + std::to_string(count) + " above 1000000");
}

// What a keypoint of a picture can be: near the picture (a keypoint's patch may reach a little
// past its edge), of a size no larger than about the picture, on one of the few levels of a
// scale pyramid, at an angle in degrees (-1: none).
constexpr std::int32_t kMaxOctave = 31;

void CheckKeypoint(const TrackerKeypoint& k, std::size_t index, std::uint32_t width, std::uint32_t height) {
  const std::string which = "keypoint " + std::to_string(index);
  // Has to come first: comparisons with NaN are false, so a NaN position would pass the range
  // tests below.
  if (!std::isfinite(k.x) || !std::isfinite(k.y) || !std::isfinite(k.size) || !std::isfinite(k.angle) ||
      !std::isfinite(k.response)) {
    Fail(which + " has a value that is not a finite number");
  }
  const float side = static_cast<float>(std::max(width, height));
  // For a 400x300 picture the margin is 100 on every side, so x may run from -100 to 500 and y
  // from -100 to 400. The size limit below is then 800.
  const float margin = side / 4;
  if (k.x < -margin || k.y < -margin || k.x > static_cast<float>(width) + margin ||
      k.y > static_cast<float>(height) + margin) {
    Fail(which + " at (" + std::to_string(k.x) + ", " + std::to_string(k.y) + ") is outside the " +
         std::to_string(width) + "x" + std::to_string(height) + " picture");
  }
  if (!(k.size > 0) || k.size > 2 * side) {
    Fail(which + " has size " + std::to_string(k.size) + " (above 0 and at most twice the picture's side)");
  }
  // The parser casts an unsigned word to this field, so a word with its top bit set shows up as
  // negative and is refused here.
  if (k.octave < 0 || k.octave > kMaxOctave) {
    Fail(which + " has octave " + std::to_string(k.octave) + " outside 0.." + std::to_string(kMaxOctave));
  }
  // Exactly -1 is the one negative angle allowed; -0.5 is refused.
  if (k.angle != -1 && (k.angle < 0 || k.angle > 360)) {
    Fail(which + " has angle " + std::to_string(k.angle) + " outside 0..360 degrees");
  }
}

void CheckThumbnail(std::uint32_t w, std::uint32_t h) {
  // The first test refuses a thumbnail with just one side zero, such as 0x64.
  if ((w == 0) != (h == 0) || w > kMaxThumbnailSide || h > kMaxThumbnailSide) {
    Fail("thumbnail size " + std::to_string(w) + "x" + std::to_string(h) + " invalid (0x0 or 1..512 each)");
  }
}

void CheckName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameLength) {
    Fail("name length " + std::to_string(name.size()) + " out of range 1..255");
  }
  if (name.find('\0') != std::string::npos) Fail("name holds a NUL byte");
}

}  // namespace

TrackerData ParseTrackerData(std::span<const std::byte> bytes) {
  Reader r(bytes);
  auto magic = r.take(4, "magic");
  if (std::memcmp(magic.data(), kMagic, 4) != 0) Fail("not a tracker data file (bad magic)");
  const std::uint32_t version = r.u32("version");
  if (version != kTrackerDataVersion) {
    Fail("unsupported version " + std::to_string(version) + " (this build reads version 1)");
  }
  TrackerData d;
  const std::uint32_t name_length = r.u32("name length");
  // Checked before the bytes are taken, so a wild length is reported as such and not as a
  // truncated name.
  if (name_length == 0 || name_length > kMaxNameLength) {
    Fail("name length " + std::to_string(name_length) + " out of range 1..255");
  }
  auto name = r.take(name_length, "name");
  d.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
  CheckName(d.name);
  d.width = r.u32("width");
  d.height = r.u32("height");
  const std::uint32_t kind = r.u32("descriptor kind");
  d.descriptor_size = r.u32("descriptor size");
  const std::uint32_t count = r.u32("keypoint count");
  // Must precede the cast of the kind and the size computation below, which rely on a known kind,
  // a descriptor size of 0 or 32 and a bounded count.
  CheckHeader(d.width, d.height, kind, d.descriptor_size, count);
  d.kind = static_cast<DescriptorKind>(kind);

  // Check the length before allocating, so a forged count cannot ask for memory.
  const std::size_t body = static_cast<std::size_t>(count) * (kKeypointBytes + d.descriptor_size);
  // For 500 ORB keypoints the body is 500 * (24 + 32) = 28000 bytes. At the count limit it is
  // 56,000,000, which fits even a 32-bit size.
  if (r.left() < body) {
    Fail("truncated keypoints at offset " + std::to_string(r.pos()) + ": " + std::to_string(count) +
         " keypoints need " + std::to_string(body) + " bytes, " + std::to_string(r.left()) + " left");
  }
  d.keypoints.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    TrackerKeypoint& k = d.keypoints[i];
    k.x = r.f32("keypoint");
    k.y = r.f32("keypoint");
    k.size = r.f32("keypoint");
    k.angle = r.f32("keypoint");
    k.response = r.f32("keypoint");
    k.octave = static_cast<std::int32_t>(r.u32("keypoint"));
    CheckKeypoint(k, i, d.width, d.height);
  }
  // Descriptors follow as one block after all the keypoints; the one for keypoint i starts at i *
  // descriptor_size.
  auto desc = r.take(static_cast<std::size_t>(count) * d.descriptor_size, "descriptors");
  d.descriptors.resize(desc.size());
  // An empty vector may give a null pointer, which memcpy must not receive even for zero bytes.
  if (!desc.empty()) std::memcpy(d.descriptors.data(), desc.data(), desc.size());
  d.thumbnail_width = r.u32("thumbnail width");
  d.thumbnail_height = r.u32("thumbnail height");
  CheckThumbnail(d.thumbnail_width, d.thumbnail_height);
  auto thumb = r.take(static_cast<std::size_t>(d.thumbnail_width) * d.thumbnail_height, "thumbnail");
  d.thumbnail.resize(thumb.size());
  if (!thumb.empty()) std::memcpy(d.thumbnail.data(), thumb.data(), thumb.size());
  // Leftover bytes mean that the lengths and the content disagree, so the input is refused rather
  // than partly used.
  if (r.left() > 0) Fail(std::to_string(r.left()) + " unexpected bytes after the thumbnail");
  return d;
}

std::vector<std::byte> SerializeTrackerData(const TrackerData& d) {
  CheckName(d.name);
  CheckHeader(d.width, d.height, static_cast<std::uint32_t>(d.kind), d.descriptor_size, d.keypoints.size());
  // The descriptor block's length is not stored in the file but derived from count and size when
  // parsing, so a mismatch would shift every field after it.
  if (d.descriptors.size() != d.keypoints.size() * d.descriptor_size) {
    Fail("descriptors hold " + std::to_string(d.descriptors.size()) + " bytes, " +
         std::to_string(d.keypoints.size() * d.descriptor_size) + " expected");
  }
  CheckThumbnail(d.thumbnail_width, d.thumbnail_height);
  if (d.thumbnail.size() != static_cast<std::size_t>(d.thumbnail_width) * d.thumbnail_height) {
    Fail("thumbnail holds " + std::to_string(d.thumbnail.size()) + " bytes, " +
         std::to_string(static_cast<std::size_t>(d.thumbnail_width) * d.thumbnail_height) + " expected");
  }
  std::vector<std::byte> out;
  // The fixed fields take 40 bytes: eight words including the magic, and two for the thumbnail
  // size. The reserve therefore holds the whole output without regrowing.
  out.reserve(48 + d.name.size() + d.keypoints.size() * (kKeypointBytes + d.descriptor_size) +
              d.thumbnail.size());
  for (char c : kMagic) out.push_back(static_cast<std::byte>(c));
  PutU32(out, kTrackerDataVersion);
  PutU32(out, static_cast<std::uint32_t>(d.name.size()));
  for (char c : d.name) out.push_back(static_cast<std::byte>(c));
  PutU32(out, d.width);
  PutU32(out, d.height);
  PutU32(out, static_cast<std::uint32_t>(d.kind));
  PutU32(out, d.descriptor_size);
  PutU32(out, static_cast<std::uint32_t>(d.keypoints.size()));
  for (std::size_t i = 0; i < d.keypoints.size(); ++i) {
    const TrackerKeypoint& k = d.keypoints[i];
    // A bad keypoint throws midway, and the partly filled buffer is simply dropped.
    CheckKeypoint(k, i, d.width, d.height);
    PutF32(out, k.x);
    PutF32(out, k.y);
    PutF32(out, k.size);
    PutF32(out, k.angle);
    PutF32(out, k.response);
    PutU32(out, static_cast<std::uint32_t>(k.octave));
  }
  for (std::uint8_t b : d.descriptors) out.push_back(static_cast<std::byte>(b));
  PutU32(out, d.thumbnail_width);
  PutU32(out, d.thumbnail_height);
  for (std::uint8_t b : d.thumbnail) out.push_back(static_cast<std::byte>(b));
  return out;
}

TrackerData ReadTrackerData(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TrackerDataError("tracker data " + path + ": cannot open: " + std::strerror(errno));
  in.seekg(0, std::ios::end);
  // tellg gives -1 on failure, which the test for a negative size catches.
  const std::streamoff size = in.tellg();
  // A real file is well under this; refuse anything that could not be a tracker data file.
  constexpr std::streamoff kMaxFile = 64LL * 1024 * 1024;
  // The largest valid file is 56,262,439 bytes: a million ORB keypoints, a 512x512 thumbnail, a
  // 255-byte name and the fixed fields. That is below this limit of 67,108,864.
  if (size < 0 || size > kMaxFile) {
    throw TrackerDataError("tracker data " + path + ": file too large or unreadable");
  }
  in.seekg(0);
  std::vector<std::byte> bytes(static_cast<std::size_t>(size));
  // An empty file skips the read and goes to the parser, which reports a truncated magic.
  if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    throw TrackerDataError("tracker data " + path + ": read failed");
  }
  try {
    return ParseTrackerData(bytes);
  } catch (const TrackerDataError& e) {
    // The parser knows only offsets, so the path is added here.
    throw TrackerDataError(path + ": " + e.what());
  }
}

void WriteTrackerData(const std::string& path, const TrackerData& data) {
  // Done before any file is created, so invalid data throws with the old file untouched.
  const std::vector<std::byte> bytes = SerializeTrackerData(data);
  std::random_device rd;
  // The temporary file lies in the target's directory, because rename cannot cross file systems.
  // The process id and a random number keep concurrent writers apart, and O_EXCL makes a clash
  // fail instead of sharing a file.
  const std::string tmp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(rd());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw TrackerDataError("tracker data " + path + ": cannot create " + tmp + ": " + std::strerror(errno));
  }
  auto fail = [&](const char* step) {
    // Saved first, since close and unlink may overwrite errno. The lambda always throws, so the
    // code after a call to it does not run.
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    throw TrackerDataError("tracker data " + path + ": " + step + " failed: " + std::strerror(err));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so each round continues from what is done. An
    // interrupted call is retried.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    done += static_cast<std::size_t>(n);
  }
  // The contents must reach the disk before the rename, or a crash could leave the final name on
  // an incomplete file.
  if (::fsync(fd) != 0) fail("fsync");
  // Does not go through fail(), which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw TrackerDataError("tracker data " + path + ": close failed: " + std::strerror(err));
  }
  // Replaces an existing target in one step; on failure the old file stays and the temporary one
  // is removed.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw TrackerDataError("tracker data " + path + ": rename failed: " + std::strerror(err));
  }
}

}  // namespace trackerdata
