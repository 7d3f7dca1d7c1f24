#pragma once
// A reader and a writer for the .NET binary object serialization format ([MS-NRBF]).
//
// The reader decodes a stream into a graph of plain objects (classes, strings, arrays) with
// references resolved by id. Names, texts and primitive array contents are views into the
// stream: a graph from Read keeps its own copy of it, a Reader's graph views the caller's bytes.
// It never instantiates anything by name: mapping a graph onto a record is the caller's job.
// It is built for untrusted bytes: decoding is iterative, every length is checked against the
// bytes that remain before anything is allocated, and the number of objects and of
// member/element values is bounded.
//
// The writer emits records one by one, so that a caller can copy the exact layout that a
// particular serializer produces.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nrbf {

using Bytes = std::vector<std::uint8_t>;

enum class RecordType : std::uint8_t {
  SerializedStreamHeader = 0,
  ClassWithId = 1,
  SystemClassWithMembers = 2,
  ClassWithMembers = 3,
  SystemClassWithMembersAndTypes = 4,
  ClassWithMembersAndTypes = 5,
  BinaryObjectString = 6,
  BinaryArray = 7,
  MemberPrimitiveTyped = 8,
  MemberReference = 9,
  ObjectNull = 10,
  MessageEnd = 11,
  BinaryLibrary = 12,
  ObjectNullMultiple256 = 13,
  ObjectNullMultiple = 14,
  ArraySinglePrimitive = 15,
  ArraySingleObject = 16,
  ArraySingleString = 17,
  MethodCall = 21,
  MethodReturn = 22,
};

enum class BinaryType : std::uint8_t {
  Primitive = 0,
  String = 1,
  Object = 2,
  SystemClass = 3,
  Class = 4,
  ObjectArray = 5,
  StringArray = 6,
  PrimitiveArray = 7,
};

enum class PrimitiveType : std::uint8_t {
  None = 0,  // not a valid wire value; marks "no primitive type"
  Boolean = 1,
  Byte = 2,
  Char = 3,
  Decimal = 5,
  Double = 6,
  Int16 = 7,
  Int32 = 8,
  Int64 = 9,
  SByte = 10,
  Single = 11,
  TimeSpan = 12,
  DateTime = 13,
  UInt16 = 14,
  UInt32 = 15,
  UInt64 = 16,
  Null = 17,
  String = 18,
};

enum class BinaryArrayType : std::uint8_t {
  Single = 0,
  Jagged = 1,
  Rectangular = 2,
  SingleOffset = 3,
  JaggedOffset = 4,
  RectangularOffset = 5,
};

// Every problem with a stream ends in this one exception type. `offset` is the byte position
// at which the problem was found, or npos when it concerns the graph as a whole.
class Error : public std::runtime_error {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  explicit Error(const std::string& message, std::size_t offset = npos);
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

struct ReadLimits {
  std::size_t max_objects = 100'000;   // classes, strings and arrays
  std::size_t max_values = 1'000'000;  // member and element slots, null runs included
};

// Declared type of one class member or of the elements of a BinaryArray.
struct MemberType {
  BinaryType binary = BinaryType::Object;
  PrimitiveType primitive = PrimitiveType::None;  // Primitive and PrimitiveArray
  std::string_view class_name;                    // SystemClass and Class
  std::int32_t library_id = 0;                    // Class
};

struct ClassInfo {
  std::string_view name;
  std::uint32_t first_member = 0;  // into Graph::member_names (and member_types)
  std::uint32_t member_count = 0;
  bool has_types = false;  // the record carried MemberTypeInfo
  bool system = false;     // SystemClass* records: no library
  std::int32_t library_id = 0;
};

// A primitive value: integers and Char (a code point) in `bits`, floating point in `real`,
// Decimal as its text.
struct Primitive {
  PrimitiveType type = PrimitiveType::None;
  std::uint64_t bits = 0;
  double real = 0.0;
  std::string_view text;
};

struct Value {
  enum class Kind : std::uint8_t { Null, Primitive, Object };
  Kind kind = Kind::Null;
  std::uint32_t index = 0;  // into Graph::primitives or Graph::objects

  bool is_null() const { return kind == Kind::Null; }
};

struct Object {
  enum class Kind : std::uint8_t { Class, String, PrimitiveArray, Array };
  Kind kind = Kind::Class;
  PrimitiveType element_type = PrimitiveType::None;  // PrimitiveArray
  std::int32_t id = 0;
  std::uint32_t class_info = 0;  // Class: index into Graph::classes
  std::string_view text;         // String
  // PrimitiveArray of fixed-width elements: their little-endian bytes as in the stream. A
  // Boolean is true for any byte other than 0.
  std::span<const std::uint8_t> raw;
  std::uint32_t first_wide = 0, wide_count = 0;    // PrimitiveArray of Char or Decimal
  std::uint32_t first_length = 0, rank = 0;        // arrays: one length per rank
  std::uint32_t first_value = 0, value_count = 0;  // Class members or Array elements

  std::size_t primitive_count() const;
};

// Everything is held in flat pools, so that decoding allocates little and a Reader can reuse
// the storage. Move-only: its views point into `bytes`, whose storage moves along with it.
struct Graph {
  Graph() = default;
  Graph(Graph&&) = default;
  Graph& operator=(Graph&&) = default;
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  Bytes bytes;  // the stream, when the graph owns a copy of it (see Reader)
  std::vector<Object> objects;
  std::vector<ClassInfo> classes;
  std::vector<std::string_view> member_names;
  std::vector<MemberType> member_types;
  std::vector<Value> values;
  std::vector<Primitive> primitives;
  std::vector<std::int32_t> lengths;
  std::vector<std::pair<std::int32_t, std::string_view>> libraries;  // in stream order
  std::int32_t root_id = 0;
  std::uint32_t root = 0;  // index of the root object

  const Object& root_object() const { return objects[root]; }
  const ClassInfo& class_of(const Object& o) const { return classes[o.class_info]; }
  const Object& object(const Value& v) const { return objects[v.index]; }
  const Primitive& primitive(const Value& v) const { return primitives[v.index]; }
  std::span<const Value> values_of(const Object& o) const {
    return {values.data() + o.first_value, o.value_count};
  }
  std::span<const std::int32_t> lengths_of(const Object& o) const {
    return {lengths.data() + o.first_length, o.rank};
  }
  std::span<const Primitive> wide_of(const Object& o) const {
    return {primitives.data() + o.first_wide, o.wide_count};
  }
  std::span<const std::string_view> names_of(const ClassInfo& c) const {
    return {member_names.data() + c.first_member, c.member_count};
  }
  // Empty unless the class record carried member types.
  std::span<const MemberType> types_of(const ClassInfo& c) const {
    return c.has_types ? std::span<const MemberType>(member_types.data() + c.first_member, c.member_count)
                       : std::span<const MemberType>();
  }
  // The member `name` of a class object, or nullptr when the class has no such member.
  const Value* member(const Object& o, std::string_view name) const;
  // The name of library `id`, or an empty view when the stream has none of that id.
  std::string_view library(std::int32_t id) const;

  void clear();  // keeps the storage
};

// Decodes one stream: the header, records up to MessageEnd, and nothing after it.
Graph Read(std::span<const std::uint8_t> bytes, const ReadLimits& limits = {});

// A decoder that keeps its storage between streams. The graph it returns views `bytes` rather
// than copying them (its `bytes` member stays empty): it stays valid until the next read and
// while the caller's bytes live. Not for use by two threads at once.
class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  const Graph& read(std::span<const std::uint8_t> bytes, const ReadLimits& limits = {});

  struct Scratch;  // the decoder's working storage, opaque

 private:
  std::unique_ptr<Scratch> scratch_;
};

// Emits records; each call appends one record (or one raw value) to the buffer.
class Writer {
 public:
  explicit Writer(std::size_t reserve = 512) { out_.reserve(reserve); }

  void header(std::int32_t root_id, std::int32_t header_id = -1);
  void library(std::int32_t id, std::string_view name);
  // ClassWithMembersAndTypes: ClassInfo, MemberTypeInfo and LibraryId. The member values
  // follow with further calls.
  void class_with_members_and_types(std::int32_t id, std::string_view name,
                                    std::span<const std::string_view> member_names,
                                    std::span<const MemberType> member_types, std::int32_t library_id);
  void string(std::int32_t id, std::string_view text);
  void reference(std::int32_t id);
  void null();
  void null_multiple(std::int32_t count);  // ObjectNullMultiple256 when it fits a byte
  void array_single_primitive(std::int32_t id, PrimitiveType type, std::int32_t length,
                              std::span<const std::uint8_t> element_bytes);
  void bool_array(std::int32_t id, const std::vector<bool>& values);
  void message_end();

  // Raw pieces, for records the calls above do not cover.
  void u8(std::uint8_t v) { out_.push_back(v); }
  void i32(std::int32_t v);
  void length_prefixed(std::string_view text);
  void raw(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

  const Bytes& bytes() const { return out_; }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

// The on-wire width of a fixed-width primitive, or 0 for Char, Decimal and invalid types.
std::size_t PrimitiveWidth(PrimitiveType type);
bool IsValuePrimitive(PrimitiveType type);  // a type that can stand as a raw member value
const char* RecordTypeName(std::uint8_t type);

}  // namespace nrbf
