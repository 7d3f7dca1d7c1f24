/*
 * Appends the records of a .NET binary serialization stream to one byte buffer, out_. Each record
 * method writes a one-byte record type and then its fields in a fixed order, using the small
 * helpers for bytes, 32-bit integers and prefixed text. Nothing is patched afterwards, so the
 * order of the caller's calls is the order of the stream: the header goes first and the end marker
 * last. Object and library ids come from the caller and are written as given.
 */
#include "platform/nrbf/nrbf.hpp"

#include <limits>

namespace nrbf {

// Shifting the bytes out gives little-endian order on any host. The unsigned copy keeps sign bits
// out of the shifts: -2 is written as FE FF FF FF.
void Writer::i32(std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  const std::uint8_t le[4] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                              static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
  out_.insert(out_.end(), le, le + 4);
}

namespace {

// The format's lengths are 32-bit signed.
std::int32_t CheckedLength(std::size_t n, const char* what) {
  // Checked before the narrowing cast, which would otherwise turn 2147483648 into a negative
  // length.
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw Error(std::string("writer: ") + what + " of " + std::to_string(n) + " is too long for the format");
  return static_cast<std::int32_t>(n);
}

}  // namespace

void Writer::length_prefixed(std::string_view text) {
  // 7 bits per byte, low bits first, high bit set while more follow.
  auto n = static_cast<std::uint32_t>(CheckedLength(text.size(), "string"));
  // A length of 300 is written as AC 02: the low seven bits (2C) with the high bit set, then 300
  // >> 7 = 2. Empty text skips the loop and still gets its single zero byte.
  while (n >= 0x80) {
    out_.push_back(static_cast<std::uint8_t>(n | 0x80));
    n >>= 7;
  }
  out_.push_back(static_cast<std::uint8_t>(n));
  // Byte pointers, so that the insert is one copy rather than a loop of char conversions.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  out_.insert(out_.end(), bytes, bytes + text.size());
}

void Writer::header(std::int32_t root_id, std::int32_t header_id) {
  u8(static_cast<std::uint8_t>(RecordType::SerializedStreamHeader));
  i32(root_id);
  i32(header_id);
  i32(1);
  i32(0);
}

void Writer::library(std::int32_t id, std::string_view name) {
  u8(static_cast<std::uint8_t>(RecordType::BinaryLibrary));
  i32(id);
  length_prefixed(name);
}

void Writer::class_with_members_and_types(std::int32_t id, std::string_view name,
                                          std::span<const std::string_view> member_names,
                                          std::span<const MemberType> member_types, std::int32_t library_id) {
  // Names and types are written as separate runs under a single count, so unequal lists would
  // shift every later field. Testing first means a mismatch throws before this record has put a
  // byte in out_.
  if (member_names.size() != member_types.size())
    throw Error("writer: " + std::to_string(member_names.size()) + " member names but " +
                std::to_string(member_types.size()) + " member types");
  u8(static_cast<std::uint8_t>(RecordType::ClassWithMembersAndTypes));
  i32(id);
  length_prefixed(name);
  i32(static_cast<std::int32_t>(member_names.size()));
  for (auto m : member_names) length_prefixed(m);
  for (const auto& t : member_types) u8(static_cast<std::uint8_t>(t.binary));
  // A second pass, because all the type bytes come before any of the details. A Primitive followed
  // by a Class gives two type bytes, then the primitive's byte, then the class name and its
  // library id. Types in the default case have no details.
  for (const auto& t : member_types) {
    switch (t.binary) {
      case BinaryType::Primitive:
      case BinaryType::PrimitiveArray: u8(static_cast<std::uint8_t>(t.primitive)); break;
      case BinaryType::SystemClass: length_prefixed(t.class_name); break;
      case BinaryType::Class:
        length_prefixed(t.class_name);
        i32(t.library_id);
        break;
      default: break;
    }
  }
  i32(library_id);
}

void Writer::string(std::int32_t id, std::string_view text) {
  u8(static_cast<std::uint8_t>(RecordType::BinaryObjectString));
  i32(id);
  length_prefixed(text);
}

void Writer::reference(std::int32_t id) {
  u8(static_cast<std::uint8_t>(RecordType::MemberReference));
  i32(id);
}

void Writer::null() { u8(static_cast<std::uint8_t>(RecordType::ObjectNull)); }

void Writer::null_multiple(std::int32_t count) {
  // The short form holds the count in one byte: 255 nulls take two bytes, 256 take five.
  if (count >= 0 && count < 256) {
    u8(static_cast<std::uint8_t>(RecordType::ObjectNullMultiple256));
    u8(static_cast<std::uint8_t>(count));
  } else {
    u8(static_cast<std::uint8_t>(RecordType::ObjectNullMultiple));
    i32(count);
  }
}

void Writer::array_single_primitive(std::int32_t id, PrimitiveType type, std::int32_t length,
                                    std::span<const std::uint8_t> element_bytes) {
  u8(static_cast<std::uint8_t>(RecordType::ArraySinglePrimitive));
  i32(id);
  // Counts elements, not bytes: three 32-bit integers go with length 3 and twelve element bytes.
  i32(length);
  u8(static_cast<std::uint8_t>(type));
  raw(element_bytes);
}

void Writer::bool_array(std::int32_t id, const std::vector<bool>& values) {
  u8(static_cast<std::uint8_t>(RecordType::ArraySinglePrimitive));
  i32(id);
  i32(CheckedLength(values.size(), "array"));
  u8(static_cast<std::uint8_t>(PrimitiveType::Boolean));
  std::size_t at = out_.size();
  out_.resize(at + values.size());
  // Taken after the resize, which may move the storage. std::vector<bool> has no bytes to copy
  // from, so each value is expanded into a byte of its own.
  std::uint8_t* p = out_.data() + at;
  for (bool b : values) *p++ = b ? 1 : 0;
}

void Writer::message_end() { u8(static_cast<std::uint8_t>(RecordType::MessageEnd)); }

}  // namespace nrbf
