/*
 * Writes and reads the file that keeps a trained search tree and, for each ORB picture, the leaf
 * of each of its descriptors, so that a load need not train. `BuildPackVocabulary` lays out magic,
 * version, nodes, pictures and a closing CRC-32; `ParsePackVocabulary` walks the same layout,
 * checking each count and index before using it, and throws `VocabularyError` with the offset of a
 * bad field. `find` and `Covers` then decide by name, keypoint count and fingerprint whether the
 * stored leaves still belong to the data at hand.
 */
#include "platform/vision/pack_vocabulary.hpp"

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/engine/settings.hpp"

#include "platform/vision/detail/pack_vocabulary.hpp"

namespace vision {
namespace {

constexpr std::uint32_t kMaxNodes = 1000000;
constexpr std::uint32_t kMaxChildren = 64;
constexpr std::uint32_t kMaxPictures = 100000;
constexpr std::uint32_t kMaxNameLength = 255;
constexpr std::uint32_t kMaxKeypoints = 1000000;

class Writer {
 public:
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::byte*>(p);
    out.insert(out.end(), b, b + n);
  }
  void u32(std::uint32_t v) {
    // Low byte first, whatever the machine's own byte order: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
  }
  std::vector<std::byte> out;
};

class Reader {
 public:
  explicit Reader(std::span<const std::byte> b) : bytes_(b) {}
  std::size_t offset() const { return at_; }
  // Cannot wrap below zero: `need` runs before each advance, so `at_` never passes the end.
  std::size_t left() const { return bytes_.size() - at_; }
  void need(std::size_t n, const char* what) const {
    if (left() < n) {
      throw VocabularyError("pack vocabulary: truncated at offset " + std::to_string(at_) + " (" + what +
                            ")");
    }
  }
  void take(void* dst, std::size_t n, const char* what) {
    need(n, what);
    std::memcpy(dst, bytes_.data() + at_, n);
    at_ += n;
  }
  std::uint32_t u32(const char* what) {
    need(4, what);
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= static_cast<std::uint32_t>(bytes_[at_ + static_cast<std::size_t>(i)]) << (8 * i);
    at_ += 4;
    return v;
  }
  std::uint64_t u64(const char* what) {
    need(8, what);
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
      v |= static_cast<std::uint64_t>(bytes_[at_ + static_cast<std::size_t>(i)]) << (8 * i);
    at_ += 8;
    return v;
  }
  // A count whose items take at least `item_size` bytes each must fit in what is left.
  std::uint32_t count(const char* what, std::uint32_t max, std::size_t item_size) {
    const std::size_t at = at_;
    const std::uint32_t n = u32(what);
    // The limit is tested first, so the product stays small even where size_t has 32 bits:
    // 1,000,000 nodes of 36 bytes make 36,000,000. A count too large for the file is refused here,
    // before a buffer is sized by it.
    if (n > max || static_cast<std::size_t>(n) * item_size > left()) {
      throw VocabularyError("pack vocabulary: " + std::string(what) + " " + std::to_string(n) +
                            " at offset " + std::to_string(at) + " is out of range or larger than the file");
    }
    return n;
  }

 private:
  std::span<const std::byte> bytes_;
  std::size_t at_ = 0;
};

[[noreturn]] void Fail(const std::string& what, std::size_t offset) {
  throw VocabularyError("pack vocabulary: " + what + " at offset " + std::to_string(offset));
}

}  // namespace

namespace detail {

std::uint32_t Crc32(std::span<const std::byte> bytes) {
  // Built at compile time: each entry is a byte value taken through eight one-bit steps. `0u - (c
  // & 1u)` is all ones when the low bit is set and zero otherwise, so the polynomial is applied
  // without a branch.
  static constexpr auto kTable = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      t[i] = c;
    }
    return t;
  }();
  // The common CRC-32, starting from all ones and inverted at the end: the text "123456789" gives
  // 0xCBF43926, and empty input gives 0.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::byte b : bytes) crc = kTable[(crc ^ std::to_integer<std::uint32_t>(b)) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

std::uint64_t Fingerprint(const trackerdata::TrackerData& data) {
  // FNV-1a over 64-bit words rather than bytes: a tenth of the time, and every load pays it.
  constexpr std::uint64_t kPrime = 1099511628211ull;
  std::uint64_t h = 14695981039346656037ull;
  h = (h ^ static_cast<std::uint64_t>(data.keypoints.size() & 0xFFFFFFFFu)) * kPrime;
  // Only whole words are hashed; a 32-byte descriptor is four of them. Names and keypoint
  // positions stay out, so moving a keypoint without changing its descriptor keeps the
  // fingerprint. Bytes are joined low first, which gives the same value on any machine, as a
  // stored fingerprint needs.
  const std::size_t words = data.descriptors.size() / 8;
  const std::uint8_t* p = data.descriptors.data();
  for (std::size_t i = 0; i < words; ++i) {
    std::uint64_t w = 0;
    for (int b = 0; b < 8; ++b)
      w |= static_cast<std::uint64_t>(p[i * 8 + static_cast<std::size_t>(b)]) << (8 * b);
    h = (h ^ w) * kPrime;
  }
  return h;
}

}  // namespace detail

const PackVocabulary::Picture* PackVocabulary::find(const trackerdata::TrackerData& data) const {
  const auto it = by_name.find(data.name);
  if (it == by_name.end()) return nullptr;
  const Picture& p = pictures[it->second];
  // A known name with other descriptors counts as not found, since its stored leaves would be
  // stale. The cheap count comes first, so the pass over the descriptors is skipped when it
  // already differs.
  if (p.keypoints != data.keypoints.size() || p.fingerprint != detail::Fingerprint(data)) return nullptr;
  return &p;
}

bool Covers(const PackVocabulary& vocabulary, const std::vector<trackerdata::TrackerData>& pictures) {
  for (const trackerdata::TrackerData& d : pictures) {
    // The same filter as in `BuildPackVocabulary`, so pictures left out there do not count as
    // missing here. An empty list is covered.
    if (d.kind != trackerdata::DescriptorKind::Orb || d.keypoints.empty()) continue;
    if (!vocabulary.find(d)) return false;
  }
  return true;
}

std::size_t PictureCount(const PackVocabulary& vocabulary) { return vocabulary.pictures.size(); }

std::vector<std::byte> BuildPackVocabulary(const std::vector<trackerdata::TrackerData>& pictures) {
  std::vector<cv::Mat> blocks;
  std::vector<const trackerdata::TrackerData*> used;
  for (const trackerdata::TrackerData& d : pictures) {
    if (d.kind != trackerdata::DescriptorKind::Orb || d.keypoints.empty()) continue;
    if (d.descriptor_size != 32 || d.descriptors.size() != d.keypoints.size() * 32) {
      throw VocabularyError("pack vocabulary: tracker data of '" + d.name +
                            "' has descriptors of the wrong size");
    }
    // A header over the picture's own descriptors, not a copy, so `pictures` must stay unchanged
    // until the leaves are looked up below. `blocks[i]` and `used[i]` belong to the same picture.
    blocks.emplace_back(static_cast<int>(d.keypoints.size()), 32, CV_8U,
                        const_cast<std::uint8_t*>(d.descriptors.data()));
    used.push_back(&d);
  }
  detail::Vocabulary tree;
  if (!blocks.empty()) {
    cv::Mat all;
    cv::vconcat(blocks, all);
    tree.train(all, detail::kTreeBranching, detail::kTreeDepth);
  } else {
    // The parser refuses a file without nodes, so one is written. Such a file has 56 bytes: 12 up
    // to the node count, 36 for the node, 4 for the picture count and 4 for the checksum.
    tree.assign({detail::Vocabulary::Node{}});  // a lone leaf: nothing to search
  }
  Writer w;
  w.bytes("TZVC", 4);
  w.u32(kPackVocabularyVersion);
  w.u32(static_cast<std::uint32_t>(tree.nodes().size()));
  for (const auto& n : tree.nodes()) {
    w.bytes(n.centre.data(), 32);
    w.u32(static_cast<std::uint32_t>(n.children.size()));
    for (int c : n.children) w.u32(static_cast<std::uint32_t>(c));
  }
  w.u32(static_cast<std::uint32_t>(used.size()));
  for (std::size_t i = 0; i < used.size(); ++i) {
    const trackerdata::TrackerData& d = *used[i];
    if (d.name.empty() || d.name.size() > kMaxNameLength) {
      throw VocabularyError("pack vocabulary: picture name '" + d.name + "' is empty or too long");
    }
    w.u32(static_cast<std::uint32_t>(d.name.size()));
    w.bytes(d.name.data(), d.name.size());
    w.u32(static_cast<std::uint32_t>(d.keypoints.size()));
    w.u64(detail::Fingerprint(d));
    // One leaf per descriptor row, in keypoint order. No length is written, because the keypoint
    // count above serves as one.
    for (int leaf : tree.leaves_of_rows(blocks[i])) w.u32(static_cast<std::uint32_t>(leaf));
  }
  w.u32(detail::Crc32(w.out));
  // `w.out` is a member, which a plain return would copy.
  return std::move(w.out);
}

std::shared_ptr<const PackVocabulary> ParsePackVocabulary(std::span<const std::byte> bytes) {
  {
    Reader head(bytes);
    char magic[4];
    head.take(magic, 4, "magic");
    if (std::memcmp(magic, "TZVC", 4) != 0) Fail("not a pack vocabulary (bad magic)", 0);
    const std::uint32_t version = head.u32("version");
    if (version != kPackVocabularyVersion) {
      Fail("unsupported version " + std::to_string(version) + " (this build reads version " +
               std::to_string(kPackVocabularyVersion) + ")",
           4);
    }
    // Room for the node count and the checksum. With the 8 bytes already read, the file has at
    // least 16, so `bytes.size() - 4` below cannot wrap.
    head.need(4 + 4, "checksum");
  }
  // The checksum first: a damaged file is said to be damaged, whatever its bytes now claim.
  const auto body = bytes.first(bytes.size() - 4);
  const auto stored = Reader(bytes.last(4)).u32("checksum");
  if (stored != detail::Crc32(body)) Fail("checksum mismatch: the file is damaged", bytes.size() - 4);
  // Starts at the file's first byte, so its offsets in error messages are offsets in the file.
  Reader r(body);
  char header[8];  // magic and version, checked above
  r.take(header, sizeof header, "header");
  // A node takes at least 36 bytes: 32 for the centre and 4 for the child count.
  const std::uint32_t node_count = r.count("node count", kMaxNodes, 36);
  if (node_count == 0) Fail("no nodes", 8);
  std::vector<detail::Vocabulary::Node> nodes(node_count);
  for (std::uint32_t i = 0; i < node_count; ++i) {
    auto& n = nodes[i];
    r.take(n.centre.data(), 32, "node centre");
    const std::size_t at = r.offset();
    const std::uint32_t children = r.count("child count", kMaxChildren, 4);
    for (std::uint32_t c = 0; c < children; ++c) {
      const std::uint32_t id = r.u32("child id");
      // A child must come after its parent, so the links cannot form a loop: node 3 may name 4,
      // but not 3 or 2.
      if (id <= i || id >= node_count)
        Fail("node " + std::to_string(i) + " has child " + std::to_string(id) + " out of order", at);
      n.children.push_back(static_cast<int>(id));
    }
  }
  auto vocabulary = std::make_shared<PackVocabulary>();
  try {
    vocabulary->tree.assign(std::move(nodes));
  } catch (const std::invalid_argument& e) {
    Fail(e.what(), 12);
  }
  const auto leaves = static_cast<std::uint32_t>(vocabulary->tree.leaf_count());
  // The least a picture takes is 17 bytes: 4 for the name's length, 1 for the name, 4 for the
  // keypoint count and 8 for the fingerprint.
  const std::uint32_t picture_count = r.count("picture count", kMaxPictures, 17);
  vocabulary->pictures.reserve(picture_count);
  for (std::uint32_t i = 0; i < picture_count; ++i) {
    PackVocabulary::Picture p;
    const std::size_t at = r.offset();
    const std::uint32_t length = r.count("name length", kMaxNameLength, 1);
    if (length == 0) Fail("empty picture name", at);
    p.name.resize(length);
    r.take(p.name.data(), length, "name");
    p.keypoints = r.count("keypoint count", kMaxKeypoints, 4);
    p.fingerprint = r.u64("fingerprint");
    // When the keypoint count was checked, the 8 fingerprint bytes were still part of what was
    // left; this check is exact and comes before `leaves` is sized.
    r.need(static_cast<std::size_t>(p.keypoints) * 4, "leaves");
    p.leaves.resize(p.keypoints);
    for (auto& leaf : p.leaves) {
      const std::size_t leaf_at = r.offset();
      const std::uint32_t v = r.u32("leaf");
      if (v >= leaves) Fail("leaf " + std::to_string(v) + " of '" + p.name + "' is not in the tree", leaf_at);
      leaf = static_cast<int>(v);
    }
    // The stored index is the place the picture takes in the `push_back` below, so it is read
    // before that call, and the name is copied before `p` is moved from.
    if (!vocabulary->by_name.emplace(p.name, vocabulary->pictures.size()).second) {
      Fail("picture '" + p.name + "' listed twice", at);
    }
    vocabulary->pictures.push_back(std::move(p));
  }
  if (r.left() != 0)
    Fail(std::to_string(r.left()) + " bytes between the last picture and the checksum", r.offset());
  return vocabulary;
}

std::shared_ptr<const PackVocabulary> ReadPackVocabulary(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw VocabularyError("pack vocabulary '" + path + "' cannot be opened");
  if (size > kMaxPackVocabularyBytes) {
    throw VocabularyError("pack vocabulary '" + path + "' is over the " +
                          std::to_string(kMaxPackVocabularyBytes >> 20) + " MiB such a file may have");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw VocabularyError("pack vocabulary '" + path + "' cannot be opened");
  std::vector<char> raw(static_cast<std::size_t>(size));
  in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
  // A file that shrank leaves the stream failed, and one that grew still has a byte to peek at. An
  // empty file passes here and is refused by the parser as truncated.
  if (!in || in.peek() != std::char_traits<char>::eof()) {
    throw VocabularyError("pack vocabulary '" + path + "' cannot be read (or changed while it was read)");
  }
  try {
    return ParsePackVocabulary(std::as_bytes(std::span(raw)));
  } catch (const VocabularyError& e) {
    throw VocabularyError(path + ": " + e.what());
  }
}

void WritePackVocabulary(const std::string& path, const std::vector<trackerdata::TrackerData>& pictures) {
  // Built in full before the target is touched, so tracker data that is refused leaves an existing
  // file as it was.
  const std::vector<std::byte> bytes = BuildPackVocabulary(pictures);
  try {
    // A temporary file of this process beside the target, synced and renamed over it.
    engine::write_file_atomic(path, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const std::exception& e) {
    throw VocabularyError("pack vocabulary '" + path + "' cannot be written: " + e.what());
  }
}

}  // namespace vision
