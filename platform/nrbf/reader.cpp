/*
 * Decodes an NRBF byte stream into a flat Graph, whose objects, classes, values and primitives sit
 * in vectors and refer to one another by index. Decoder checks the header and then loops: with an
 * empty stack it reads a top-level record, otherwise it fills the next slot of the object on top,
 * so nesting costs heap frames and not recursion. Values are collected in read order with their
 * owners; after MessageEnd, resolve turns referenced ids into indices and group_values makes an
 * object's values contiguous. Reader reuses its Scratch between streams and its graph views the
 * caller's bytes, while the free Read returns a graph with its own copy. Malformed input ends in a
 * thrown Error.
 */
#include "platform/nrbf/nrbf.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace nrbf {

// An offset of npos means that no single place in the stream is to blame, so the message then
// leaves the position out.
Error::Error(const std::string& message, std::size_t offset)
    : std::runtime_error(offset == npos ? "NRBF: " + message
                                        : "NRBF: " + message + " (at byte " + std::to_string(offset) + ")"),
      offset_(offset) {}

// Zero means "no fixed width" and covers both the variable-length Char and Decimal and values that
// are no usable type at all. Callers that must tell these apart use IsValuePrimitive.
std::size_t PrimitiveWidth(PrimitiveType type) {
  switch (type) {
    case PrimitiveType::Boolean:
    case PrimitiveType::Byte:
    case PrimitiveType::SByte: return 1;
    case PrimitiveType::Int16:
    case PrimitiveType::UInt16: return 2;
    case PrimitiveType::Int32:
    case PrimitiveType::UInt32:
    case PrimitiveType::Single: return 4;
    case PrimitiveType::Int64:
    case PrimitiveType::UInt64:
    case PrimitiveType::Double:
    case PrimitiveType::TimeSpan:
    case PrimitiveType::DateTime: return 8;
    default: return 0;
  }
}

bool IsValuePrimitive(PrimitiveType type) {
  return PrimitiveWidth(type) != 0 || type == PrimitiveType::Char || type == PrimitiveType::Decimal;
}

// The table is indexed by the record number itself, 0 to 17, so its order must follow that
// numbering. Numbers 18 to 20 have no name and fall through to "unknown".
const char* RecordTypeName(std::uint8_t type) {
  static const char* const names[] = {"SerializedStreamHeader",
                                      "ClassWithId",
                                      "SystemClassWithMembers",
                                      "ClassWithMembers",
                                      "SystemClassWithMembersAndTypes",
                                      "ClassWithMembersAndTypes",
                                      "BinaryObjectString",
                                      "BinaryArray",
                                      "MemberPrimitiveTyped",
                                      "MemberReference",
                                      "ObjectNull",
                                      "MessageEnd",
                                      "BinaryLibrary",
                                      "ObjectNullMultiple256",
                                      "ObjectNullMultiple",
                                      "ArraySinglePrimitive",
                                      "ArraySingleObject",
                                      "ArraySingleString"};
  if (type < std::size(names)) return names[type];
  if (type == 21) return "MethodCall";
  if (type == 22) return "MethodReturn";
  return "unknown";
}

// Fixed-width elements are counted from their raw bytes, so 12 bytes of Int32 give 3. Char and
// Decimal arrays have no raw bytes and carry an explicit count.
std::size_t Object::primitive_count() const {
  if (kind != Kind::PrimitiveArray) return 0;
  if (std::size_t w = PrimitiveWidth(element_type); w != 0) return raw.size() / w;
  return wide_count;
}

// Relies on values being stored in the order of the class's member names, so that one index serves
// both. The search is linear and the first match wins; a null result means that the object is not
// a class or has no such member. The pointer goes into the values vector and lasts only as long as
// that storage.
const Value* Graph::member(const Object& o, std::string_view name) const {
  if (o.kind != Object::Kind::Class) return nullptr;
  auto names = names_of(classes[o.class_info]);
  for (std::size_t i = 0; i < names.size() && i < o.value_count; ++i)
    if (names[i] == name) return &values[o.first_value + i];
  return nullptr;
}

// An id that is not in the list gives an empty view.
std::string_view Graph::library(std::int32_t id) const {
  for (const auto& [lib, name] : libraries)
    if (lib == id) return name;
  return {};
}

void Graph::clear() {
  bytes.clear();
  objects.clear();
  classes.clear();
  member_names.clear();
  member_types.clear();
  values.clear();
  primitives.clear();
  lengths.clear();
  libraries.clear();
  root_id = 0;
  root = 0;
}

namespace {

// Accepts exactly the well-formed UTF-8 of Unicode scalar values: no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool ValidUtf8(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: most text in a saved game is ASCII.
    while (n - i >= 16) {
      std::uint64_t a, b;
      std::memcpy(&a, p + i, sizeof a);
      std::memcpy(&b, p + i + 8, sizeof b);
      // Both words are ORed so that one test of the high bits covers the 16 bytes. On a hit the
      // index stays put, and the byte loop below walks up to the first non-ASCII byte.
      if (((a | b) & 0x8080808080808080ull) != 0) break;
      i += 16;
    }
    while (i < n && p[i] < 0x80) ++i;
    if (i == n) break;
    if (i == n) break;
    std::uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    std::uint32_t cp;
    // C0 and C1 could start only overlong two-byte forms, and 80 to BF are continuation bytes, so
    // neither is accepted as a lead. Leads above F4 would encode values past U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
      cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      cp = b & 0x07u;
    } else {
      return false;
    }
    // The difference counts the lead byte too, so a sequence with 2 continuation bytes needs at
    // least 3 bytes here. This has to come before the loop that reads them.
    if (n - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      std::uint8_t c = p[i + k];
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // The range of the lead byte does not rule out every bad form, so the decoded value is checked
    // as well. E0 80 80 decodes to 0, which is overlong, and ED A0 80 decodes to D800, a
    // surrogate.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

// An object whose members or elements are still being read. Slots below next are filled, and the
// frame is done when next equals total. For a class the two element fields go unused, because the
// kinds come from its ClassInfo.
struct Frame {
  std::uint32_t object;
  std::uint32_t next;
  std::uint32_t total;
  bool is_class;
  BinaryType element_binary;        // arrays
  PrimitiveType element_primitive;  // arrays
};

// Object id -> object index, open addressing. Ids are chosen by whoever wrote the stream, so
// the hash mixes them; the table grows at half load, so probes stay short.
class IdMap {
 public:
  IdMap() : slots_(32) {}

  // Inserts `index` under `id` unless the id is present; tells which happened.
  bool insert(std::int32_t id, std::uint32_t index) {
    // Growing first keeps at least half of the slots free, which is also what ends the probe
    // loops. With 32 slots the 17th insert doubles the table, since 17 * 2 exceeds 32. Growth
    // moves the slots, so pointers obtained from find do not outlive an insert.
    if ((size_ + 1) * 2 > slots_.size()) grow();
    Slot& s = probe(id);
    if (s.used) return false;
    s = {id, index, true};
    ++size_;
    return true;
  }

  // Linear probing stops at the first unused slot. That is sound because single entries are not
  // removed; clear empties the whole table.
  const std::uint32_t* find(std::int32_t id) const {
    // The mask works as a modulo only while the slot count is a power of two, which the initial 32
    // and the doubling in grow preserve.
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Hash(id) & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.id == id) return &s.index;
    }
  }

  void clear() {
    // A table grown by one large stream is not kept for the next.
    if (slots_.size() > 4096) {
      std::vector<Slot>(32).swap(slots_);
    } else if (size_ != 0) {
      // A table without entries has nothing to wipe, so the fill is skipped for it.
      std::fill(slots_.begin(), slots_.end(), Slot{});
    }
    size_ = 0;
  }

 private:
  struct Slot {
    std::int32_t id = 0;
    std::uint32_t index = 0;
    bool used = false;
  };

  static std::size_t Hash(std::int32_t id) {
    // The cast to unsigned keeps a negative id from being sign-extended. After the multiplication
    // the upper half is taken, because its low bits, which the mask selects, depend on the whole
    // id.
    std::uint64_t x = static_cast<std::uint32_t>(id);
    x *= 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(x >> 32);
  }

  // Returns the slot that holds the id or the free slot where it belongs; the caller tells them
  // apart by the used flag.
  Slot& probe(std::int32_t id) {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Hash(id) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.used || s.id == id) return s;
    }
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    // Entries are probed afresh because a larger mask can send an id to a different slot.
    for (const Slot& s : old)
      if (s.used) probe(s.id) = s;
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// A reference read before its target is known to exist. The offset is kept so that a dangling id
// can be reported where it stood.
struct PendingRef {
  std::uint32_t slot;  // into the values in read order
  std::int32_t id;
  std::size_t at;
};

}  // namespace

// What a decode needs besides the graph; kept by a Reader between streams.
struct Reader::Scratch {
  Graph graph;
  std::vector<Frame> stack;
  std::vector<PendingRef> pending;
  IdMap ids;
  IdMap library_ids;
  // Values in the order they are read, with the object each belongs to; grouped by object
  // when the stream ends, because a member's nested object is read in the middle of its
  // owner's members.
  std::vector<Value> read_values;
  std::vector<std::uint32_t> owners;
  std::vector<std::uint32_t> cursor;

  void clear() {
    // Storage grown by one large stream is not kept for the next.
    constexpr std::size_t keep = 1 << 16;
    auto reset = [](auto& v, std::size_t limit) {
      if (v.capacity() > limit) {
        // For an auto& parameter decltype gives a reference type, which must be stripped to
        // construct an empty vector. Swapping with that temporary frees the memory, which clear
        // alone would not do.
        std::remove_reference_t<decltype(v)>().swap(v);
      } else {
        v.clear();
      }
    };
    reset(graph.bytes, keep * 4);
    reset(graph.objects, keep / 8);
    reset(graph.classes, keep / 8);
    reset(graph.member_names, keep / 8);
    reset(graph.member_types, keep / 8);
    reset(graph.values, keep);
    reset(graph.primitives, keep / 8);
    reset(graph.lengths, keep / 8);
    reset(graph.libraries, keep / 8);
    graph.root_id = 0;
    graph.root = 0;
    reset(stack, keep / 8);
    reset(pending, keep / 8);
    reset(read_values, keep);
    reset(owners, keep);
    reset(cursor, keep / 8);
    ids.clear();
    library_ids.clear();
  }
};

namespace {

// Decodes one stream in one call to run. The scratch must be empty beforehand, since the
// constructor does not clear it: indices are taken from the current vector sizes, and leftover ids
// would count as duplicates.
class Decoder {
 public:
  // With `copy`, the graph keeps its own copy of the stream; otherwise it views `bytes`.
  Decoder(std::span<const std::uint8_t> bytes, const ReadLimits& limits, Reader::Scratch& scratch, bool copy)
      : limits_(limits), s_(scratch), g_(scratch.graph) {
    if (copy) {
      g_.bytes.assign(bytes.begin(), bytes.end());
      // The span is pointed at the copy before decoding starts, because the string views and raw
      // spans put into the graph are taken from it.
      bytes = g_.bytes;
    }
    data_ = bytes.data();
    size_ = bytes.size();
  }

  void run() {
    read_header();
    bool ended = false;
    while (!ended) {
      if (s_.stack.empty()) {
        // MessageEnd is accepted only here, with an empty stack, so the stream cannot end while an
        // object still has unfilled slots.
        ended = top_level_record();
      } else {
        fill_slot();
      }
    }
    // A stream holds one graph: what follows its end is damage or a second stream.
    if (pos_ != size_) fail(std::to_string(size_ - pos_) + " bytes after MessageEnd");
    // Resolving must come first, because it patches entries by their read-order position, and
    // grouping gives that order up.
    resolve();
    group_values();
  }

 private:
  // ---- bytes ----
  std::size_t remaining() const { return size_ - pos_; }

  [[noreturn]] void fail(const std::string& what, std::size_t at) const { throw Error(what, at); }
  [[noreturn]] void fail(const std::string& what) const { throw Error(what, pos_); }

  void need(std::size_t n) const {
    if (remaining() < n) [[unlikely]]
      short_of(n);
  }

  // Kept out of line so that the checks above stay small enough to inline.
  [[noreturn, gnu::noinline]] void short_of(std::size_t n) const {
    fail("unexpected end of stream: " + std::to_string(n) + " bytes needed, " + std::to_string(remaining()) +
         " left");
  }

  std::uint8_t u8() {
    need(1);
    return data_[pos_++];
  }

  // Reads an unsigned little-endian number of up to 8 bytes: 34 12 with width 2 gives 0x1234. Sign
  // extension is left to the caller.
  std::uint64_t le(std::size_t width) {
    need(width);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += width;
    return v;
  }

  std::int32_t i32() {
    need(4);
    const std::uint8_t* p = data_ + pos_;
    pos_ += 4;
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
  }

  // A count that must be non-negative and, at `min_bytes_each` bytes per item, fit in what
  // remains, so that nothing is allocated for items the stream cannot hold.
  std::uint32_t count(const char* what, std::size_t min_bytes_each) {
    std::size_t at = pos_;
    std::int32_t n = i32();
    if (n < 0) fail(std::string(what) + " is negative (" + std::to_string(n) + ")", at);
    // A minimum of 0 skips this check. Array lengths need that, since a short null-run record can
    // fill many elements; primitive arrays are checked again once their element type is known.
    if (min_bytes_each != 0 && static_cast<std::size_t>(n) > remaining() / min_bytes_each)
      fail(std::string(what) + " " + std::to_string(n) + " exceeds what the remaining " +
               std::to_string(remaining()) + " bytes can hold",
           at);
    return static_cast<std::uint32_t>(n);
  }

  // Returns a view into the stream, not a copy, so the text lives only as long as the bytes behind
  // it. A length of 0 gives an empty view. Errors point at the length prefix, not at the text.
  std::string_view lps() {
    std::size_t at = pos_;
    std::uint32_t length = 0;
    if (pos_ < size_ && data_[pos_] < 0x80) {
      length = data_[pos_++];  // the usual one-byte prefix
    } else {
      length = long_length_prefix(at);
    }
    if (length > remaining())
      fail("string length " + std::to_string(length) + " exceeds the remaining " +
               std::to_string(remaining()) + " bytes",
           at);
    if (!ValidUtf8(data_ + pos_, length)) fail("string is not valid UTF-8", at);
    std::string_view s(reinterpret_cast<const char*>(data_ + pos_), length);
    pos_ += length;
    return s;
  }

  // 7 bits per byte, low bits first, at most five bytes for a length below 2^31.
  std::uint32_t long_length_prefix(std::size_t at) {
    std::uint32_t length = 0;
    // AC 02 gives 0x2C plus 2 << 7, which is 300.
    for (int shift = 0;; shift += 7) {
      std::uint8_t b = u8();
      // Four bytes supply 28 bits, so the fifth may add only 3 more to stay below 2^31. The mask
      // also covers its continuation bit, which is what bounds the loop.
      if (shift == 28 && (b & 0xF8) != 0) fail("bad 7-bit length prefix", at);
      length |= static_cast<std::uint32_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) break;
    }
    return length;
  }

  // ---- records ----
  void read_header() {
    if (size_ == 0) fail("empty input is not an NRBF stream", 0);
    if (data_[0] != 0) fail("not an NRBF stream (no SerializedStreamHeader)", 0);
    // The type byte was checked in place, so reading resumes just after it.
    pos_ = 1;
    g_.root_id = i32();
    (void)i32();  // HeaderId
    std::size_t at = pos_;
    std::int32_t major = i32();
    std::int32_t minor = i32();
    if (major != 1 || minor != 0)
      fail("unsupported format version " + std::to_string(major) + "." + std::to_string(minor), at);
  }

  void library() {
    std::size_t at = pos_;
    std::int32_t id = i32();
    std::string_view name = lps();
    // Libraries are held to the same limit as objects but are counted separately from them.
    if (g_.libraries.size() >= limits_.max_objects)
      fail("more than " + std::to_string(limits_.max_objects) + " libraries", at);
    // The id must be new here, which lets known_library treat presence in this map as proof of an
    // earlier record.
    if (!s_.library_ids.insert(id, static_cast<std::uint32_t>(g_.libraries.size())))
      fail("duplicate BinaryLibrary id " + std::to_string(id), at);
    g_.libraries.emplace_back(id, name);
  }

  // Returns true at MessageEnd.
  bool top_level_record() {
    std::size_t at = pos_;
    std::uint8_t rt = u8();
    switch (static_cast<RecordType>(rt)) {
      case RecordType::BinaryLibrary: library(); return false;
      case RecordType::MessageEnd: return true;
      case RecordType::ClassWithId:
      case RecordType::SystemClassWithMembers:
      case RecordType::ClassWithMembers:
      case RecordType::SystemClassWithMembersAndTypes:
      case RecordType::ClassWithMembersAndTypes:
      case RecordType::BinaryObjectString:
      case RecordType::BinaryArray:
      case RecordType::ArraySinglePrimitive:
      case RecordType::ArraySingleObject:
      case RecordType::ArraySingleString: object_record(rt, at); return false;
      // References, nulls and typed primitives end up here, since they mean something only as the
      // value of a member or element.
      default: unexpected(rt, at, "between objects");
    }
  }

  [[noreturn]] void unexpected(std::uint8_t rt, std::size_t at, const char* where) const {
    // These tests run in order, so the last message is reached only for numbers that
    // RecordTypeName can name.
    if (rt == 21 || rt == 22)
      fail(std::string("remoting record ") + RecordTypeName(rt) + " is not supported", at);
    if (rt > 22 || (rt >= 18 && rt <= 20)) fail("unknown record type " + std::to_string(rt), at);
    fail(std::string("record ") + RecordTypeName(rt) + " is not allowed " + where, at);
  }

  // Appending may move the objects vector, so callers hold the returned index and look the object
  // up again. When a negative id repeats, the map keeps the first object under it, while the later
  // one still gets its own index.
  std::uint32_t new_object(Object::Kind kind, std::int32_t id, std::size_t at) {
    if (g_.objects.size() >= limits_.max_objects)
      fail("more than " + std::to_string(limits_.max_objects) + " objects", at);
    auto index = static_cast<std::uint32_t>(g_.objects.size());
    // Value types carry negative ids that a serializer may repeat; they are never the target
    // of a reference that could be confused, so only positive ids must be unique.
    if (!s_.ids.insert(id, index) && id >= 0) fail("duplicate object id " + std::to_string(id), at);
    Object& o = g_.objects.emplace_back();
    o.kind = kind;
    o.id = id;
    return index;
  }

  void charge(std::size_t n, std::size_t at) {
    // Written as a subtraction so that a huge count cannot overflow; the running total never
    // exceeds the limit. Callers charge before they store, which matters most for null runs, where
    // a 5-byte record can ask for a great many values.
    if (n > limits_.max_values - values_)
      fail("more than " + std::to_string(limits_.max_values) + " member and element values", at);
    values_ += n;
  }

  // Reads what follows a binary type according to its kind: a primitive type byte, a class name,
  // or a class name and library id. The other kinds have no further data and consume nothing.
  MemberType member_type_info_extra(BinaryType bt) {
    MemberType t;
    t.binary = bt;
    std::size_t at = pos_;
    switch (bt) {
      case BinaryType::Primitive:
      case BinaryType::PrimitiveArray:
        t.primitive = static_cast<PrimitiveType>(u8());
        if (!IsValuePrimitive(t.primitive))
          fail("invalid primitive type " + std::to_string(static_cast<int>(t.primitive)), at);
        break;
      case BinaryType::SystemClass: t.class_name = lps(); break;
      case BinaryType::Class:
        t.class_name = lps();
        t.library_id = i32();
        break;
      default: break;
    }
    return t;
  }

  void class_info(ClassInfo& ci, std::int32_t& id) {
    id = i32();
    ci.name = lps();
    // A name takes at least its one-byte length prefix, hence the minimum of 1.
    std::uint32_t n = count("member count", 1);
    ci.first_member = static_cast<std::uint32_t>(g_.member_names.size());
    ci.member_count = n;
    for (std::uint32_t i = 0; i < n; ++i) g_.member_names.push_back(lps());
  }

  // The stream lists the kind bytes of the members first and then their extra data in the same
  // order, so two passes are needed. The kinds are range-checked before any of them is cast.
  void member_type_info(ClassInfo& ci) {
    std::size_t n = ci.member_count;
    need(n);
    const std::size_t kinds_at = pos_;
    for (std::size_t i = 0; i < n; ++i)
      if (data_[kinds_at + i] > 7)
        fail("invalid binary type " + std::to_string(data_[kinds_at + i]), kinds_at + i);
    pos_ += n;
    ci.has_types = true;
    // Member types share the indices of member names; classes without types leave a gap.
    g_.member_types.resize(ci.first_member);
    for (std::size_t i = 0; i < n; ++i)
      g_.member_types.push_back(member_type_info_extra(static_cast<BinaryType>(data_[kinds_at + i])));
  }

  void known_library(std::int32_t id, std::size_t at) {
    if (s_.library_ids.find(id) == nullptr)
      fail("class refers to library " + std::to_string(id) + " before its BinaryLibrary record", at);
  }

  // Reads an object record whose type byte has been read; returns the object's index and
  // pushes a frame for its members or elements.
  std::uint32_t object_record(std::uint8_t rt, std::size_t at) {
    switch (static_cast<RecordType>(rt)) {
      case RecordType::BinaryObjectString: {
        std::int32_t id = i32();
        std::string_view text = lps();
        std::uint32_t idx = new_object(Object::Kind::String, id, at);
        g_.objects[idx].text = text;
        return idx;
      }
      case RecordType::ClassWithId: {
        std::int32_t id = i32();
        std::size_t meta_at = pos_;
        std::int32_t meta = i32();
        const std::uint32_t* meta_index = s_.ids.find(meta);
        if (meta_index == nullptr || g_.objects[*meta_index].kind != Object::Kind::Class)
          fail("ClassWithId refers to metadata " + std::to_string(meta) + " of no earlier class", meta_at);
        // The class index is copied out before new_object runs, because inserting the new id can
        // grow the map and leave meta_index dangling. Both objects then share one ClassInfo.
        std::uint32_t ci = g_.objects[*meta_index].class_info;
        std::uint32_t idx = new_object(Object::Kind::Class, id, at);
        g_.objects[idx].class_info = ci;
        push_class(idx);
        return idx;
      }
      case RecordType::SystemClassWithMembers:
      case RecordType::ClassWithMembers:
      case RecordType::SystemClassWithMembersAndTypes:
      case RecordType::ClassWithMembersAndTypes: {
        ClassInfo ci;
        std::int32_t id = 0;
        class_info(ci, id);
        auto type = static_cast<RecordType>(rt);
        ci.system =
            type == RecordType::SystemClassWithMembers || type == RecordType::SystemClassWithMembersAndTypes;
        if (type == RecordType::SystemClassWithMembersAndTypes ||
            type == RecordType::ClassWithMembersAndTypes)
          member_type_info(ci);
        // The library id comes after the names and any type information, so it can be read only
        // now. System classes carry none.
        if (!ci.system) {
          std::size_t lib_at = pos_;
          ci.library_id = i32();
          known_library(ci.library_id, lib_at);
        }
        std::uint32_t idx = new_object(Object::Kind::Class, id, at);
        g_.objects[idx].class_info = static_cast<std::uint32_t>(g_.classes.size());
        g_.classes.push_back(ci);
        push_class(idx);
        return idx;
      }
      case RecordType::ArraySinglePrimitive: {
        std::int32_t id = i32();
        std::uint32_t length = count("array length", 0);
        std::size_t type_at = pos_;
        auto type = static_cast<PrimitiveType>(u8());
        if (!IsValuePrimitive(type))
          fail("invalid primitive type " + std::to_string(static_cast<int>(type)), type_at);
        std::uint32_t idx = new_object(Object::Kind::PrimitiveArray, id, at);
        set_lengths(idx, &length, 1);
        // The length is still unchecked at this point; primitive_elements compares it with the
        // remaining bytes before reading anything.
        primitive_elements(idx, type, length, at);
        return idx;
      }
      case RecordType::ArraySingleObject:
      case RecordType::ArraySingleString: {
        std::int32_t id = i32();
        std::uint32_t length = count("array length", 0);
        std::uint32_t idx = new_object(Object::Kind::Array, id, at);
        set_lengths(idx, &length, 1);
        BinaryType bt = static_cast<RecordType>(rt) == RecordType::ArraySingleString ? BinaryType::String
                                                                                     : BinaryType::Object;
        push_array(idx, length, bt, PrimitiveType::None);
        return idx;
      }
      case RecordType::BinaryArray: return binary_array(at);
      default: unexpected(rt, at, "here");
    }
  }

  void set_lengths(std::uint32_t idx, const std::uint32_t* lengths, std::uint32_t rank) {
    Object& o = g_.objects[idx];
    o.first_length = static_cast<std::uint32_t>(g_.lengths.size());
    o.rank = rank;
    for (std::uint32_t r = 0; r < rank; ++r) g_.lengths.push_back(static_cast<std::int32_t>(lengths[r]));
  }

  std::uint32_t binary_array(std::size_t at) {
    std::int32_t id = i32();
    std::size_t type_at = pos_;
    std::uint8_t kind = u8();
    if (kind > 5) fail("invalid BinaryArray type " + std::to_string(kind), type_at);
    auto array_type = static_cast<BinaryArrayType>(kind);
    std::size_t rank_at = pos_;
    std::int32_t rank = i32();
    // The upper bound is also the size of the lengths array below.
    if (rank < 1 || rank > 32) fail("invalid array rank " + std::to_string(rank), rank_at);
    if ((array_type == BinaryArrayType::Single || array_type == BinaryArrayType::SingleOffset) && rank != 1)
      fail("single-dimensional array of rank " + std::to_string(rank), rank_at);
    std::uint32_t lengths[32];
    std::uint64_t total = 1;
    for (std::int32_t r = 0; r < rank; ++r) {
      lengths[r] = count("array length", 0);
      // The product is checked at each step, so both factors stay below 2^31 and 64 bits cannot
      // overflow. Lengths 3 and 4 give 12 elements, stored flat in read order; a zero length makes
      // the total 0.
      total *= lengths[r];
      if (total > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        fail("array of more than 2^31-1 elements", rank_at);
    }
    if (array_type == BinaryArrayType::SingleOffset || array_type == BinaryArrayType::JaggedOffset ||
        array_type == BinaryArrayType::RectangularOffset) {
      for (std::int32_t r = 0; r < rank; ++r) (void)i32();  // lower bounds: kept out of the graph
    }
    std::size_t bt_at = pos_;
    std::uint8_t b = u8();
    if (b > 7) fail("invalid binary type " + std::to_string(b), bt_at);
    MemberType element = member_type_info_extra(static_cast<BinaryType>(b));
    auto n = static_cast<std::uint32_t>(total);
    auto r = static_cast<std::uint32_t>(rank);
    // Only primitive elements are packed without record bytes. Elements of the other kinds,
    // including nested primitive arrays, arrive as records and are filled through a frame.
    if (element.binary == BinaryType::Primitive) {
      std::uint32_t idx = new_object(Object::Kind::PrimitiveArray, id, at);
      set_lengths(idx, lengths, r);
      primitive_elements(idx, element.primitive, n, at);
      return idx;
    }
    std::uint32_t idx = new_object(Object::Kind::Array, id, at);
    set_lengths(idx, lengths, r);
    push_array(idx, n, element.binary, element.primitive);
    return idx;
  }

  void primitive_elements(std::uint32_t idx, PrimitiveType type, std::uint32_t length, std::size_t at) {
    std::size_t width = PrimitiveWidth(type);
    // Char and Decimal take at least one byte each.
    std::size_t min_bytes = width == 0 ? 1 : width;
    // Dividing the remaining bytes avoids a product that might overflow, and comes before any
    // storage is taken.
    if (length > remaining() / min_bytes)
      fail("array of " + std::to_string(length) + " elements exceeds the remaining " +
               std::to_string(remaining()) + " bytes",
           at);
    charge(length, at);
    g_.objects[idx].element_type = type;
    if (width != 0) {
      std::size_t n = static_cast<std::size_t>(length) * width;
      // Fixed-width elements are not decoded: the span shows them as they lie in the stream, in
      // little-endian order.
      g_.objects[idx].raw = std::span<const std::uint8_t>(data_ + pos_, n);
      pos_ += n;
      return;
    }
    // Elements without a fixed width are decoded one after another, with nothing else appended in
    // between, so a start and a count describe them.
    auto first = static_cast<std::uint32_t>(g_.primitives.size());
    for (std::uint32_t i = 0; i < length; ++i) g_.primitives.push_back(primitive(type));
    g_.objects[idx].first_wide = first;
    g_.objects[idx].wide_count = length;
  }

  // Signed integers are sign-extended into bits, so the byte FF becomes all ones as SByte but 255
  // as Byte. Single keeps its 32-bit pattern in bits and its widened value in real. Decimal stays
  // as text.
  Primitive primitive(PrimitiveType type) {
    Primitive p;
    p.type = type;
    std::size_t at = pos_;
    switch (type) {
      case PrimitiveType::Boolean: p.bits = u8() != 0 ? 1 : 0; break;
      case PrimitiveType::Byte:
      case PrimitiveType::UInt16:
      case PrimitiveType::UInt32:
      case PrimitiveType::UInt64:
      case PrimitiveType::TimeSpan:
      case PrimitiveType::DateTime: p.bits = le(PrimitiveWidth(type)); break;
      case PrimitiveType::SByte:
        p.bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(le(1))));
        break;
      case PrimitiveType::Int16:
        p.bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(le(2))));
        break;
      case PrimitiveType::Int32:
        p.bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(le(4))));
        break;
      case PrimitiveType::Int64: p.bits = le(8); break;
      case PrimitiveType::Single: {
        auto bits = static_cast<std::uint32_t>(le(4));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        p.real = f;
        p.bits = bits;
        break;
      }
      case PrimitiveType::Double: {
        p.bits = le(8);
        std::memcpy(&p.real, &p.bits, sizeof p.real);
        break;
      }
      case PrimitiveType::Char: {
        std::uint8_t lead = u8();
        if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4) fail("Char is not valid UTF-8", at);
        // The lead byte alone gives the length of the character, as a Char has no length prefix.
        // Leads that cannot start a sequence were rejected just above.
        std::size_t extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        need(extra);
        if (!ValidUtf8(data_ + at, extra + 1)) fail("Char is not valid UTF-8", at);
        // The shifted mask keeps the payload bits of the lead: 1F, 0F or 07 for 1, 2 or 3 further
        // bytes. C3 A9 gives 3, then 3 << 6 | 29 in hex, which is E9.
        std::uint32_t cp = extra == 0 ? lead : lead & (0x3Fu >> extra);
        for (std::size_t k = 0; k < extra; ++k) cp = (cp << 6) | (data_[pos_ + k] & 0x3Fu);
        pos_ += extra;
        p.bits = cp;
        break;
      }
      case PrimitiveType::Decimal: p.text = lps(); break;
      default: fail("invalid primitive type " + std::to_string(static_cast<int>(type)), at);
    }
    return p;
  }

  void push_class(std::uint32_t idx) {
    std::uint32_t n = g_.classes[g_.objects[idx].class_info].member_count;
    // An object without members is complete at once and gets no frame.
    if (n > 0) s_.stack.push_back(Frame{idx, 0, n, true, BinaryType::Object, PrimitiveType::None});
  }

  void push_array(std::uint32_t idx, std::uint32_t n, BinaryType bt, PrimitiveType pt) {
    if (n > 0) s_.stack.push_back(Frame{idx, 0, n, false, bt, pt});
  }

  // Appends one value of `owner` in read order; returns its place there.
  std::uint32_t add_value(std::uint32_t owner, Value v) {
    auto slot = static_cast<std::uint32_t>(s_.read_values.size());
    s_.read_values.push_back(v);
    s_.owners.push_back(owner);
    Object& o = g_.objects[owner];
    // Reading a0, then b0, then a1 switches owner twice. The second switch returns to an object
    // that already has a value, so the read order is not the final layout. If the nested object is
    // its owner's last member, no such return happens and the order can stand.
    if (owner != last_owner_) {
      // A new run of values: if the owner had a run before, the values are interleaved.
      if (o.value_count != 0) interleaved_ = true;
      o.first_value = slot;
      last_owner_ = owner;
    }
    ++o.value_count;
    return slot;
  }

  void fill_slot() {
    Frame& f = s_.stack.back();
    // A full frame is popped on the next call rather than when its last slot is filled, because
    // that last value may have pushed a child on top of it.
    if (f.next == f.total) {
      s_.stack.pop_back();
      return;
    }
    std::size_t at = pos_;
    BinaryType bt = f.element_binary;
    PrimitiveType pt = f.element_primitive;
    const std::uint32_t owner = f.object;
    if (f.is_class) {
      const ClassInfo& ci = g_.classes[g_.objects[owner].class_info];
      if (ci.has_types) {
        const MemberType& t = g_.member_types[ci.first_member + f.next];
        bt = t.binary;
        pt = t.primitive;
      } else {
        // Without type information each value comes as a record, and a primitive then has to name
        // its own type through MemberPrimitiveTyped.
        bt = BinaryType::Object;
      }
    }
    // A declared primitive is stored bare, with no record byte, so this must be decided before
    // that byte is read.
    if (bt == BinaryType::Primitive) {
      charge(1, at);
      add_primitive(owner, primitive(pt));
      ++f.next;
      return;
    }
    std::uint8_t rt = u8();
    switch (static_cast<RecordType>(rt)) {
      case RecordType::BinaryLibrary:
        library();  // the slot is still to be filled by the next record
        return;
      case RecordType::ObjectNull:
        charge(1, at);
        add_value(owner, Value{});
        ++f.next;
        return;
      case RecordType::ObjectNullMultiple256:
      case RecordType::ObjectNullMultiple: {
        std::uint32_t n =
            static_cast<RecordType>(rt) == RecordType::ObjectNullMultiple256 ? u8() : count("null count", 0);
        // A run may not reach past the current object: with 10 elements of which 4 are filled, 6
        // nulls fit and 7 fail. An empty run is rejected too.
        if (n == 0 || n > f.total - f.next)
          fail("null run of " + std::to_string(n) + " where " + std::to_string(f.total - f.next) +
                   " values remain",
               at);
        charge(n, at);
        for (std::uint32_t i = 0; i < n; ++i) add_value(owner, Value{});
        f.next += n;
        return;
      }
      case RecordType::MemberReference: {
        std::int32_t id = i32();
        charge(1, at);
        // Index 0 is a placeholder until resolve replaces it, since the target may come later in
        // the stream.
        std::uint32_t slot = add_value(owner, Value{Value::Kind::Object, 0});
        s_.pending.push_back({slot, id, at});
        ++f.next;
        return;
      }
      case RecordType::MemberPrimitiveTyped: {
        std::size_t type_at = pos_;
        auto type = static_cast<PrimitiveType>(u8());
        if (!IsValuePrimitive(type))
          fail("invalid primitive type " + std::to_string(static_cast<int>(type)), type_at);
        charge(1, at);
        add_primitive(owner, primitive(type));
        ++f.next;
        return;
      }
      case RecordType::ClassWithId:
      case RecordType::SystemClassWithMembers:
      case RecordType::ClassWithMembers:
      case RecordType::SystemClassWithMembersAndTypes:
      case RecordType::ClassWithMembersAndTypes:
      case RecordType::BinaryObjectString:
      case RecordType::BinaryArray:
      case RecordType::ArraySinglePrimitive:
      case RecordType::ArraySingleObject:
      case RecordType::ArraySingleString: {
        charge(1, at);
        // Take the slot before the record is read: reading may push a frame and move `f`.
        ++f.next;
        std::uint32_t slot = add_value(owner, Value{Value::Kind::Object, 0});
        std::uint32_t child = object_record(rt, at);
        // Written through the slot number once the child's index is known. The child's own values
        // are read by later calls, so the owner's value precedes them.
        s_.read_values[slot].index = child;
        return;
      }
      default: unexpected(rt, at, "as a member or element value");
    }
  }

  void add_primitive(std::uint32_t owner, const Primitive& p) {
    auto index = static_cast<std::uint32_t>(g_.primitives.size());
    g_.primitives.push_back(p);
    add_value(owner, Value{Value::Kind::Primitive, index});
  }

  void resolve() {
    for (const auto& r : s_.pending) {
      // The lookup waits until the whole stream has been read, which lets forward references and
      // cycles resolve like any other.
      const std::uint32_t* target = s_.ids.find(r.id);
      if (target == nullptr)
        fail("reference to object " + std::to_string(r.id) + ", which the stream does not hold", r.at);
      s_.read_values[r.slot].index = *target;
    }
    const std::uint32_t* root = s_.ids.find(g_.root_id);
    if (root == nullptr)
      fail("the root object " + std::to_string(g_.root_id) + " is not in the stream", Error::npos);
    g_.root = *root;
  }

  // Lays each object's values out together, in the order they were read.
  void group_values() {
    if (!interleaved_) {
      // Every object's values were read in one run: they are laid out already.
      g_.values.swap(s_.read_values);
      return;
    }
    // With a0, b0, b1, a1 read, A starts at 0 and B at 2. Each cursor then advances as its owner's
    // values are copied, which gives a0, a1, b0, b1.
    std::uint32_t offset = 0;
    s_.cursor.resize(g_.objects.size());
    for (std::size_t i = 0; i < g_.objects.size(); ++i) {
      g_.objects[i].first_value = offset;
      s_.cursor[i] = offset;
      offset += g_.objects[i].value_count;
    }
    g_.values.resize(offset);
    for (std::size_t i = 0; i < s_.read_values.size(); ++i)
      g_.values[s_.cursor[s_.owners[i]]++] = s_.read_values[i];
  }

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t pos_ = 0;
  ReadLimits limits_;
  // Member and element values charged so far, including elements that stay as raw bytes.
  std::size_t values_ = 0;
  std::uint32_t last_owner_ = static_cast<std::uint32_t>(-1);
  bool interleaved_ = false;
  Reader::Scratch& s_;
  Graph& g_;
};

}  // namespace

Reader::Reader() : scratch_(std::make_unique<Scratch>()) {}
// Defined here because unique_ptr needs the complete Scratch type to delete it.
Reader::~Reader() = default;

// The result belongs to the Reader and is overwritten by its next read. It also views the caller's
// bytes, which must stay alive and unchanged while the graph is in use. After an Error the scratch
// may be half filled, and the clear at the start of the next call takes care of that.
const Graph& Reader::read(std::span<const std::uint8_t> bytes, const ReadLimits& limits) {
  scratch_->clear();
  Decoder(bytes, limits, *scratch_, false).run();
  return scratch_->graph;
}

Graph Read(std::span<const std::uint8_t> bytes, const ReadLimits& limits) {
  Reader::Scratch scratch;
  Decoder(bytes, limits, scratch, true).run();
  // Moving hands over the vectors' buffers, so views into the graph's own copy of the bytes keep
  // pointing at the right storage.
  return std::move(scratch.graph);
}

}  // namespace nrbf
