#include "scan/model/file_reader.hpp"

#include "scan/model/line_blocks.hpp"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tazo {

ModelError::ModelError(std::string file, std::size_t line, std::string reason)
    : std::runtime_error(file + (line ? " line " + std::to_string(line) : std::string()) + ": " + reason),
      file_(std::move(file)),
      line_(line),
      reason_(std::move(reason)) {}

namespace {

using detail::is_line_end;

// Counts from a first pass over the file: exact keyword counts, used to check indexes while
// the faces are read, and reservation sizes from lines long enough to be valid, so that a
// damaged file cannot make the reader reserve much more than its own size.
struct ObjCounts {
  std::size_t lines = 0;
  std::size_t v = 0, vn = 0, vt = 0, usemtl = 0;
  std::size_t model_lines = 0;  // lines of the subset's keywords
  std::size_t binary_line = 0;  // 1-based line of the first byte that no text holds; 0: none
  unsigned char binary_byte = 0;
  std::size_t reserve_v = 0, reserve_vn = 0, reserve_vt = 0;
  std::vector<std::size_t> group_faces{0};  // [0]: faces before the first "usemtl"
};

// True when the keyword at `p` is exactly `word`; the line is known to end with '\n', which
// never matches a letter, so the compare stays inside the line.
bool keyword_is(const char* p, std::string_view word) {
  for (char c : word) {
    if (*p++ != c) return false;
  }
  return *p == ' ' || is_line_end(p);
}

// One line [p, nl) of the first pass; nl points at its '\n'.
inline void count_line(ObjCounts& n, const char* p, const char* nl) {
  const std::size_t len = static_cast<std::size_t>(nl - p);
  ++n.lines;
  switch (p[0]) {
    case 'v':
      if (p[1] == ' ' || is_line_end(p + 1)) {
        ++n.v;
        n.reserve_v += len >= 7;  // "v 0 0 0"
      } else if (p[1] == 'n' && (p[2] == ' ' || is_line_end(p + 2))) {
        ++n.vn;
        n.reserve_vn += len >= 8;
      } else if (p[1] == 't' && (p[2] == ' ' || is_line_end(p + 2))) {
        ++n.vt;
        n.reserve_vt += len >= 6;
      } else {
        break;  // "vx" and the like
      }
      ++n.model_lines;
      break;
    case 'f':
      if (p[1] == ' ' && len >= 7) ++n.group_faces.back();
      n.model_lines += p[1] == ' ' || is_line_end(p + 1);
      break;
    case 'u':
      if (keyword_is(p, "usemtl")) {
        ++n.usemtl;
        ++n.model_lines;
        n.group_faces.push_back(0);
      }
      break;
    case 'o': n.model_lines += keyword_is(p, "o"); break;
    case 'm': n.model_lines += keyword_is(p, "mtllib"); break;
    default: break;
  }
}

// Finds the first byte that no text holds from `line`, the start of a line not yet counted;
// counting stops there, since the file is refused.
[[gnu::cold, gnu::noinline]] void find_binary(ObjCounts& n, const char* line, const char* end) {
  for (const char* q = line; q < end; ++q) {
    const auto c = static_cast<unsigned char>(*q);
    if (c == '\n') {
      ++n.lines;
    } else if (detail::is_binary_byte(c)) {
      n.binary_line = n.lines + 1;
      n.binary_byte = c;
      return;
    }
  }
}

void count_block(ObjCounts& n, const char* p, const char* end) {
  const char* line = p;
#if defined(__SSE2__)
  // Lines are short: finding their ends sixteen bytes at a time beats a memchr per line. The
  // same loads show bytes below 0x20 that are not tab, line or page breaks (c - 9 above 4).
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i below_space = _mm_set1_epi8(0x1F), tab = _mm_set1_epi8('\t'), breaks = _mm_set1_epi8(4);
  for (; p + 16 <= end; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, below_space), x);
    const __m128i from_tab = _mm_sub_epi8(x, tab);
    const __m128i space = _mm_cmpeq_epi8(_mm_min_epu8(from_tab, breaks), from_tab);
    if (_mm_movemask_epi8(_mm_andnot_si128(space, control))) [[unlikely]] {
      find_binary(n, line, end);
      return;
    }
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, newline)));
    while (mask) {
      const char* nl = p + __builtin_ctz(mask);
      mask &= mask - 1;
      count_line(n, line, nl);
      line = nl + 1;
    }
  }
#endif
  while (line < end) {
    const char* nl = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
    for (const char* q = line; q < nl; ++q) {
      if (detail::is_binary_byte(static_cast<unsigned char>(*q))) [[unlikely]] {
        find_binary(n, line, end);
        return;
      }
    }
    count_line(n, line, nl);
    line = nl + 1;
  }
}

std::string binary_reason(unsigned char c) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", c);
  return std::string("a byte ") + hex + " that no text file holds: not a model file";
}

// A token for an error message: short and printable whatever the file holds.
std::string quote_token(const char* p) {
  std::string s = "\"";
  for (int i = 0; i < 24 && *p != ' ' && !is_line_end(p); ++i, ++p) {
    const auto c = static_cast<unsigned char>(*p);
    s += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  if (*p != ' ' && !is_line_end(p)) s += "...";
  return s + "\"";
}

// How much a range's arrays reserve. The range that starts an array or a face group of the
// joined record reserves room for all of it, so that the join appends to its array in place.
struct Reservations {
  std::size_t v = 0, vn = 0, vt = 0;
  std::vector<std::size_t> group_faces;  // local group k, as in ObjCounts
};

Reservations own_reservations(const ObjCounts& n) {
  return {n.reserve_v, n.reserve_vn, n.reserve_vt, n.group_faces};
}

// What the merge of ranges needs to know beyond a range's record; kept apart from the record
// so that it survives an error in the range.
struct RangeInfo {
  bool has_o = false, has_mtllib = false;
  std::size_t first_v_line = 0;  // 0: no "v" line read
  bool first_coloured = false;
};

class ObjParser {
 public:
  // Reads one range of a file: `file` holds the counts of the whole file, which indexes are
  // checked against; `range` those of this range, which size its arrays; `first_line` is the
  // number of lines before it.
  ObjParser(const std::string& source, const ObjCounts& file, const ObjCounts& range, Reservations reserve,
            std::size_t first_line, RangeInfo& info)
      : source_(source),
        n_(file),
        local_(range),
        reserve_(std::move(reserve)),
        line_(first_line),
        info_(info) {
    detail::reserve_large(out_.v, reserve_.v);
    detail::reserve_large(out_.vn, reserve_.vn);
    detail::reserve_large(out_.vt, reserve_.vt);
    out_.usemtl.reserve(local_.usemtl);
    out_.f.reserve(local_.usemtl + 1);
  }

  void block(const char* p, const char* end) {
    end_ = end;
    while (p < end) {
      ++line_;
      switch (p[0]) {
        case 'v':
          if (p[1] == ' ') {
            p = vertex(p + 2);
          } else if (p[1] == 'n' && p[2] == ' ') {
            p = normal(p + 3);
          } else if (p[1] == 't' && p[2] == ' ') {
            p = texcoord(p + 3);
          } else if (is_line_end(p + 1) || ((p[1] == 'n' || p[1] == 't') && is_line_end(p + 2))) {
            fail("\"" + std::string(p, p[1] == 'n' || p[1] == 't' ? 2 : 1) + "\" line without numbers");
          } else {
            p = skip_line(p);
          }
          break;
        case 'f':
          if (p[1] == ' ') {
            p = face(p + 2);
          } else if (is_line_end(p + 1)) {
            fail("\"f\" line with fewer than three corners");
          } else {
            p = skip_line(p);
          }
          break;
        case 'u': p = keyword_is(p, "usemtl") ? usemtl(p + 6) : skip_line(p); break;
        case 'o':
          if (keyword_is(p, "o")) {
            p = name(p + 1, "o", out_.o);
            info_.has_o = true;
          } else {
            p = skip_line(p);
          }
          break;
        case 'm':
          if (keyword_is(p, "mtllib")) {
            p = name(p + 6, "mtllib", out_.mtllib);
            info_.has_mtllib = true;
          } else {
            p = skip_line(p);
          }
          break;
        default:  // empty lines, comments and the keywords we ignore
          p = skip_line(p);
          break;
      }
    }
  }

  // Most lines end right after their last token.
  const char* skip_line(const char* p) const { return *p == '\n' ? p + 1 : detail::skip_line(p, end_); }

  FileReader::ObjectFile finish() {
    // The counts came from a first pass; a file that changed in between cannot be trusted.
    if (out_.v.size() != local_.v || out_.vn.size() != local_.vn || out_.vt.size() != local_.vt) {
      line_ = 0;
      fail("the file changed while it was read");
    }
    return std::move(out_);
  }

 private:
  [[noreturn, gnu::cold, gnu::noinline]] void fail(const std::string& reason) const {
    throw ModelError(source_, line_, reason);
  }

  // Reads one number token at `p`; returns the position after it, which is a space or the
  // end of the line.
  const char* number(const char* p, float& value) const {
    // Most model files write short plain decimals ("-0.123456"). Up to 2^24 with at most ten
    // decimals both the digits and the power of ten are exact floats, so one division gives
    // the correctly rounded result; everything else goes through fast_float.
    const char* q = p;
    const bool negative = *q == '-';
    q += negative;
    std::uint64_t m = 0;
    unsigned d;
    int digits = 0;
    while ((d = static_cast<unsigned char>(*q) - unsigned{'0'}) < 10) {
      m = m * 10 + d;
      ++q;
      ++digits;
    }
    int decimals = 0;
    if (*q == '.') {
      ++q;
      while ((d = static_cast<unsigned char>(*q) - unsigned{'0'}) < 10) {
        m = m * 10 + d;
        ++q;
        ++decimals;
      }
    }
    digits += decimals;
    if (digits > 0 && digits <= 18 && m <= (std::uint64_t{1} << 24) && decimals <= 10 &&
        (*q == ' ' || is_line_end(q))) {
      const float f = static_cast<float>(m) / kPow10[decimals];
      value = negative ? -f : f;
      return q;
    }
    return number_slow(p, value);
  }

  const char* number_slow(const char* p, float& value) const {
    const char* first = p;
    if (*p == '+' && p[1] != '-') ++p;  // from_chars takes no '+', the format allows it
    const auto r = fast_float::from_chars(p, end_, value);
    if (r.ec != std::errc() || !(*r.ptr == ' ' || is_line_end(r.ptr)) || !std::isfinite(value)) {
      fail("cannot read the number " + quote_token(first));
    }
    return r.ptr;
  }

  static constexpr float kPow10[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

  // Moves from the end of one token to the start of the next; fails when the line ends.
  const char* next(const char* p, const char* what) const {
    if (*p != ' ') fail(what);
    return p + 1;
  }

  const char* vector3(const char* p, engine::Vec3& out, const char* what) const {
    p = number(p, out.x);
    p = number(next(p, what), out.y);
    return number(next(p, what), out.z);
  }

  const char* vertex(const char* p) {
    engine::Vec3 pos;
    p = vector3(p, pos, "\"v\" line with fewer than three numbers");
    out_.v.push_back(pos);
    bool coloured = false;
    if (*p == ' ') {
      // Exactly seven tokens carry a colour: three more after the position.
      int spaces = 0;
      const char* q = p;
      for (; !is_line_end(q); ++q) spaces += *q == ' ';
      if (spaces == 3) {
        engine::Vec3 colour;
        vector3(p + 1, colour, "");
        if (out_.vc.empty()) detail::reserve_large(out_.vc, reserve_.v);
        out_.vc.push_back(colour);
        coloured = true;
      }
      p = q;
    }
    if (out_.v.size() == 1) {
      info_.first_v_line = line_;
      info_.first_coloured = coloured;
    } else if (coloured != info_.first_coloured) {
      fail(coloured ? "\"v\" line with a colour after \"v\" lines without one"
                    : "\"v\" line without a colour after \"v\" lines with one");
    }
    return skip_line(p);
  }

  const char* normal(const char* p) {
    engine::Vec3 n;
    p = vector3(p, n, "\"vn\" line with fewer than three numbers");
    out_.vn.push_back(n);
    return skip_line(p);
  }

  const char* texcoord(const char* p) {
    engine::Vec2 t;
    p = number(p, t.x);
    p = number(next(p, "\"vt\" line with fewer than two numbers"), t.y);
    out_.vt.push_back(t);
    return skip_line(p);
  }

  // One part of a corner: a decimal integer, or nothing, which counts as 0.
  const char* index(const char* p, std::int32_t& value) const {
    // Up to nine digits cannot overflow; longer or signed parts take the careful path.
    unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
    std::uint32_t v = 0;
    const char* q = p;
    for (int n = 0; d < 10 && n < 9; ++n) {
      v = v * 10 + d;
      d = static_cast<unsigned char>(*++q) - unsigned{'0'};
    }
    if (d >= 10 && (*q == '/' || *q == ' ' || is_line_end(q))) {
      value = static_cast<std::int32_t>(v);
      return q;
    }
    return index_slow(p, value);
  }

  const char* index_slow(const char* p, std::int32_t& value) const {
    const char* first = p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    std::int64_t v = 0;
    const char* digits = p;
    while (static_cast<unsigned char>(*p - '0') < 10) {
      v = v * 10 + (*p - '0');
      if (v > std::numeric_limits<std::int32_t>::max()) {
        fail("index out of range " + quote_token(first));
      }
      ++p;
    }
    if ((p == digits && p != first) || !(*p == '/' || *p == ' ' || is_line_end(p))) {
      fail("cannot read the index " + quote_token(first));
    }
    value = static_cast<std::int32_t>(negative ? -v : v);
    return p;
  }

  const char* corner(const char* p, FileReader::Corner& c) const {
    c = {0, 0, 0};
    int parts = 0;
    for (;;) {
      std::int32_t value;
      p = index(p, value);
      if (parts < 3) c[static_cast<std::size_t>(parts)] = value;
      ++parts;
      if (*p != '/') break;
      ++p;
    }
    check(c, parts);
    return p;
  }

  // The common case in a few compares; the message is built only for a bad corner.
  void check(const FileReader::Corner& c, int parts) const {
    const bool ok = c[0] >= 1 && static_cast<std::size_t>(c[0]) <= n_.v && c[1] >= 0 && c[2] >= 0 &&
                    (!n_.vt || (parts >= 2 && static_cast<std::size_t>(c[1]) <= n_.vt)) &&
                    (!n_.vn || (parts >= 3 && c[2] >= 1 && static_cast<std::size_t>(c[2]) <= n_.vn));
    if (!ok) [[unlikely]]
      bad_corner(c, parts);
  }

  [[gnu::cold, gnu::noinline]] void bad_corner(const FileReader::Corner& c, int parts) const {
    if (c[0] < 0 || c[1] < 0 || c[2] < 0) fail("negative (relative) indexes are not supported");
    if (c[0] == 0) fail("corner without a position index");
    if (static_cast<std::size_t>(c[0]) > n_.v) {
      fail("position index " + std::to_string(c[0]) + " out of range (" + std::to_string(n_.v) +
           " \"v\" lines)");
    }
    if (n_.vt) {
      if (parts < 2) fail("corner without a texture-coordinate part in a file with \"vt\" lines");
      if (static_cast<std::size_t>(c[1]) > n_.vt) {
        fail("texture-coordinate index " + std::to_string(c[1]) + " out of range (" + std::to_string(n_.vt) +
             " \"vt\" lines)");
      }
    }
    if (n_.vn) {
      if (parts < 3) fail("corner without a normal part in a file with \"vn\" lines");
      if (c[2] == 0 || static_cast<std::size_t>(c[2]) > n_.vn) {
        fail("normal index " + std::to_string(c[2]) + " out of range (" + std::to_string(n_.vn) +
             " \"vn\" lines)");
      }
    }
  }

  std::vector<FileReader::Corner>& open_group() {
    if (out_.f.empty()) {
      out_.f.emplace_back();
      detail::reserve_large(out_.f.back(), 3 * reserve_.group_faces[0]);
    }
    return out_.f.back();
  }

  const char* face(const char* p) {
    auto& group = open_group();
    constexpr const char* kShort = "\"f\" line with fewer than three corners";
    FileReader::Corner a, b, c;
    p = corner(p, a);
    p = corner(next(p, kShort), b);
    p = corner(next(p, kShort), c);
    group.push_back(a);
    group.push_back(b);
    group.push_back(c);
    return skip_line(p);
  }

  const char* usemtl(const char* p) {
    if (*p != ' ') fail("\"usemtl\" line without a name");
    const char* end = token_end(++p);
    out_.usemtl.emplace_back(p, end);
    out_.f.emplace_back();
    // Group k of the first pass follows the k-th "usemtl"; group 0 holds the faces before.
    const std::size_t g = out_.usemtl.size();
    if (g < reserve_.group_faces.size()) detail::reserve_large(out_.f.back(), 3 * reserve_.group_faces[g]);
    return skip_line(end);
  }

  const char* name(const char* p, const char* keyword, std::string& out) const {
    if (*p != ' ') fail("\"" + std::string(keyword) + "\" line without a name");
    const char* end = token_end(++p);
    out.assign(p, end);
    return skip_line(end);
  }

  static const char* token_end(const char* p) {
    while (*p != ' ' && !is_line_end(p)) ++p;
    return p;
  }

  const std::string& source_;
  const ObjCounts& n_;
  const ObjCounts& local_;
  Reservations reserve_;
  FileReader::ObjectFile out_;
  const char* end_ = nullptr;
  std::size_t line_ = 0;
  RangeInfo& info_;
};

class MtlParser {
 public:
  explicit MtlParser(const std::string& source) : source_(source) {}

  void block(const char* p, const char* end) {
    end_ = end;
    while (p < end) {
      ++line_;
      for (const char* q = p; *q != '\n'; ++q) {
        if (detail::is_binary_byte(static_cast<unsigned char>(*q))) {
          throw ModelError(source_, line_, binary_reason(static_cast<unsigned char>(*q)));
        }
      }
      if (p[0] == 'n' && keyword_is(p, "newmtl")) {
        p = name(p + 6, "newmtl", out_.newmtl);
      } else if (p[0] == 'm' && keyword_is(p, "map_Kd")) {
        p = name(p + 6, "map_Kd", out_.mapKd);
      } else {
        p = skip_line(p);
      }
    }
  }

  FileReader::MaterialFile finish() { return std::move(out_); }
  const char* skip_line(const char* p) const { return detail::skip_line(p, end_); }

 private:
  const char* name(const char* p, const char* keyword, std::vector<std::string>& out) {
    if (*p != ' ') throw ModelError(source_, line_, "\"" + std::string(keyword) + "\" line without a name");
    const char* end = ++p;
    while (*end != ' ' && !is_line_end(end)) ++end;
    out.emplace_back(p, end);
    return skip_line(end);
  }

  const std::string& source_;
  FileReader::MaterialFile out_;
  const char* end_ = nullptr;
  std::size_t line_ = 0;
};

// Big files are cut into ranges at line starts, each counted and then read on a thread of
// its own; the records of the ranges are joined in file order. The result, errors included,
// is the one that reading the file front to back gives.
std::vector<std::uint64_t> split_at_lines(const detail::ByteSource& source, std::size_t parts) {
  std::vector<std::uint64_t> cuts{0};
  char probe[4096];
  for (std::size_t k = 1; k < parts; ++k) {
    std::uint64_t at = std::max(cuts.back(), source.size() * k / parts);
    // The cut goes after the first '\n' at or behind `at` - 1, so it falls on a line start.
    at = at ? at - 1 : 0;
    std::uint64_t cut = source.size();
    bool binary = false;
    for (std::size_t got; (got = source.read_at(at, probe, sizeof probe)) > 0; at += got) {
      const void* nl = std::memchr(probe, '\n', got);
      const std::size_t upto = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - probe) : got;
      // No text holds such a byte and the count refuses the file there, whatever the cuts: a
      // file of zeros is not searched to its end for a line break.
      if (std::any_of(probe, probe + upto,
                      [](char c) { return detail::is_binary_byte(static_cast<unsigned char>(c)); })) {
        binary = true;
        break;
      }
      if (nl) {
        cut = at + upto + 1;
        break;
      }
    }
    // Past the last line break there is nothing left to cut, for this probe or a later one.
    if (binary || cut >= source.size()) break;
    if (cut > cuts.back()) cuts.push_back(cut);
  }
  cuts.push_back(source.size());
  return cuts;
}

template <class Fn>
void for_each_range(std::size_t ranges, bool threads, Fn&& fn) {
  if (!threads || ranges == 1) {
    for (std::size_t r = 0; r < ranges; ++r) fn(r);
    return;
  }
  std::vector<std::thread> workers;
  workers.reserve(ranges - 1);
  std::size_t r = 1;
  try {
    for (; r < ranges; ++r) workers.emplace_back([&fn, r] { fn(r); });
  } catch (const std::system_error&) {
    // No more threads to be had: the ranges left run here. `fn` itself never throws.
  }
  for (std::size_t k = r; k < ranges; ++k) fn(k);
  fn(0);
  for (auto& w : workers) w.join();
}

template <class T>
void append_all(std::vector<T>& out, std::vector<std::vector<T>*> parts) {
  if (parts.size() == 1) {
    out = std::move(*parts[0]);
    return;
  }
  std::size_t total = 0;
  for (auto* p : parts) total += p->size();
  std::size_t first = 0;
  if (parts[0]->capacity() >= total) {  // reserved for the whole array: append in place
    out = std::move(*parts[0]);
    first = 1;
  } else {
    detail::reserve_large(out, total);
  }
  for (std::size_t k = first; k < parts.size(); ++k) {
    out.insert(out.end(), parts[k]->begin(), parts[k]->end());
    *parts[k] = {};  // gives the memory back as the joined array grows
  }
}

FileReader::ObjectFile join_ranges(std::vector<FileReader::ObjectFile>& parts,
                                   const std::vector<RangeInfo>& info) {
  FileReader::ObjectFile out;
  const auto each = [&](auto member) {
    std::vector<std::remove_reference_t<decltype(parts[0].*member)>*> list;
    for (auto& p : parts) list.push_back(&(p.*member));
    return list;
  };
  append_all(out.v, each(&FileReader::ObjectFile::v));
  append_all(out.vn, each(&FileReader::ObjectFile::vn));
  append_all(out.vt, each(&FileReader::ObjectFile::vt));
  append_all(out.vc, each(&FileReader::ObjectFile::vc));
  for (std::size_t r = 0; r < parts.size(); ++r) {
    if (info[r].has_o) out.o = std::move(parts[r].o);
    if (info[r].has_mtllib) out.mtllib = std::move(parts[r].mtllib);
    for (auto& m : parts[r].usemtl) out.usemtl.push_back(std::move(m));
  }
  // Faces of a range before its first "usemtl" continue the group that the range before it
  // left open; the groups of its "usemtl" lines are new.
  std::vector<std::vector<std::vector<FileReader::Corner>*>> groups;
  for (auto& p : parts) {
    std::size_t k = 0;
    if (p.f.size() > p.usemtl.size()) {  // the range starts with faces of an open group
      if (groups.empty()) groups.emplace_back();
      groups.back().push_back(&p.f[0]);
      k = 1;
    }
    for (; k < p.f.size(); ++k) groups.push_back({&p.f[k]});
  }
  out.f.resize(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) append_all(out.f[g], groups[g]);
  return out;
}

FileReader::ObjectFile parse_object(detail::ByteSource& source, const std::string& name,
                                    const detail::ReadOptions& options) {
  std::size_t parts = 1;
  if (source.size() >= options.parallel_min_bytes) {
    const std::size_t threads = detail::reader_threads(options);
    parts = static_cast<std::size_t>(std::clamp<std::uint64_t>(
        source.size() / std::max<std::uint64_t>(options.min_range_bytes, 1), 1, threads));
  }
  const auto cuts = split_at_lines(source, parts);
  const std::size_t ranges = cuts.size() - 1;
  const bool threads = !options.ranges_on_calling_thread;

  std::vector<ObjCounts> counts(ranges);
  std::vector<std::exception_ptr> errors(ranges);
  for_each_range(ranges, threads, [&](std::size_t r) {
    try {
      auto bytes = source.range(cuts[r], cuts[r + 1]);
      detail::for_each_block(bytes, [&](const char* b, const char* e) {
        count_block(counts[r], b, e);
        return counts[r].binary_line == 0;  // the file is refused: the rest need not be read
      });
    } catch (...) {
      errors[r] = std::current_exception();
    }
  });
  for (auto& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  ObjCounts file;
  std::vector<std::size_t> first_line(ranges);
  for (std::size_t r = 0; r < ranges; ++r) {
    first_line[r] = file.lines;
    if (counts[r].binary_line) {
      throw ModelError(name, file.lines + counts[r].binary_line, binary_reason(counts[r].binary_byte));
    }
    file.lines += counts[r].lines;
    file.v += counts[r].v;
    file.vn += counts[r].vn;
    file.vt += counts[r].vt;
    file.model_lines += counts[r].model_lines;
  }
  if (file.model_lines == 0) {
    throw ModelError(name, 0, "no model data: not one v, vn, vt, f, o, mtllib or usemtl line");
  }

  std::vector<Reservations> reserve(ranges);
  for (std::size_t r = 0; r < ranges; ++r) reserve[r] = own_reservations(counts[r]);
  if (ranges > 1) {
    for (std::size_t r = 1; r < ranges; ++r) {
      reserve[0].v += counts[r].reserve_v;
      reserve[0].vn += counts[r].reserve_vn;
      reserve[0].vt += counts[r].reserve_vt;
    }
    // Each joined group is started by one range's group; later ranges continue it with the
    // faces that stand before their first "usemtl".
    std::size_t* opener = nullptr;
    for (std::size_t r = 0; r < ranges; ++r) {
      auto& faces = reserve[r].group_faces;
      if (faces[0] > 0) {
        if (opener) {
          *opener += faces[0];
        } else {
          opener = &faces[0];
        }
      }
      for (std::size_t k = 1; k < faces.size(); ++k) opener = &faces[k];
    }
  }

  std::vector<FileReader::ObjectFile> records(ranges);
  std::vector<RangeInfo> info(ranges);
  for_each_range(ranges, threads, [&](std::size_t r) {
    try {
      auto bytes = source.range(cuts[r], cuts[r + 1]);
      ObjParser parser(name, file, counts[r], reserve[r], first_line[r], info[r]);
      detail::for_each_block(bytes, [&](const char* b, const char* e) { parser.block(b, e); });
      records[r] = parser.finish();
    } catch (...) {
      errors[r] = std::current_exception();
    }
  });
  // The first violation in file order: a range whose first "v" line disagrees with the file's
  // first one about colours, or else the range's own first error.
  std::optional<bool> coloured;
  for (std::size_t r = 0; r < ranges; ++r) {
    if (info[r].first_v_line) {
      if (!coloured) {
        coloured = info[r].first_coloured;
      } else if (*coloured != info[r].first_coloured) {
        throw ModelError(name, info[r].first_v_line,
                         info[r].first_coloured ? "\"v\" line with a colour after \"v\" lines without one"
                                                : "\"v\" line without a colour after \"v\" lines with one");
      }
    }
    if (errors[r]) std::rethrow_exception(errors[r]);
  }
  return join_ranges(records, info);
}

FileReader::MaterialFile parse_material(detail::ByteSource& source, const std::string& name) {
  MtlParser parser(name);
  detail::for_each_block(source, [&](const char* b, const char* e) { parser.block(b, e); });
  return parser.finish();
}

}  // namespace

unsigned detail::reader_threads(const ReadOptions& options) {
  return options.max_threads ? options.max_threads : std::min(detail::usable_processors(), 8u);
}

FileReader::ObjectFile FileReader::ReadObjectFile(const std::string& path) {
  return detail::read_object_file(path, {});
}

FileReader::ObjectFile detail::read_object_file(const std::string& path, const ReadOptions& options) {
  auto source = detail::ByteSource::open(path, FileReader::kMaxObjectFileBytes);
  return parse_object(source, path, options);
}

FileReader::ObjectFile detail::parse_object_text(std::string_view text, const std::string& source,
                                                 const ReadOptions& options) {
  detail::ByteSource bytes(text, source);
  return parse_object(bytes, source, options);
}

FileReader::MaterialFile FileReader::ReadMaterialFile(const std::string& path) {
  auto source = detail::ByteSource::open(path, kMaxMaterialFileBytes);
  return parse_material(source, path);
}

FileReader::ObjectFile FileReader::ParseObjectFile(std::string_view text, const std::string& source) {
  return detail::parse_object_text(text, source, {});
}

FileReader::MaterialFile FileReader::ParseMaterialFile(std::string_view text, const std::string& source) {
  detail::ByteSource bytes(text, source);
  return parse_material(bytes, source);
}

}  // namespace tazo
