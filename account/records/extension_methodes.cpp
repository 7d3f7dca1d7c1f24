/*
 * Converts a player record to and from a binary object stream. SetToByte writes a header, a
 * library record and the root class with the nested detail record inline, then the flag arrays
 * these refer to. StreamWriter hands out object ids as it is called, so the order of calls decides
 * the bytes. ConvertByte goes the other way: the reader parses the stream into a graph, then
 * ReadString and ReadBools fetch members by name, check their type and copy them out. A member
 * that is missing or of the wrong type ends in an nrbf::Error, not in a partly filled record.
 */
#include "account/records/extension_methodes.hpp"

#include <array>

namespace tazo::ExtensionMethodes {
namespace {

constexpr std::string_view kRootClass = "PlayerDetailInformation";
// The standard serializer names a nested type "Outer+Inner".
constexpr std::string_view kUserDetailClass = "PlayerDetailInformation+UserDetail";
constexpr std::int32_t kRootId = 1;
constexpr std::int32_t kLibraryId = 2;

// This order is shared: the type arrays, the writes in SetToByte and the place numbers in
// ConvertByte follow it and must change with it.
const std::array<std::string_view, 2> kRootMembers = {"googleName", "userDetail"};
const std::array<std::string_view, 6> kUserDetailMembers = {"email",         "googleToken", "access_token",
                                                            "keyLoginDummy", "marker",      "achieve"};

const std::array<nrbf::MemberType, 2>& RootTypes() {
  static const std::array<nrbf::MemberType, 2> types = {
      nrbf::MemberType{nrbf::BinaryType::String, nrbf::PrimitiveType::None, "", 0},
      nrbf::MemberType{nrbf::BinaryType::Class, nrbf::PrimitiveType::None, kUserDetailClass, kLibraryId}};
  return types;
}

const std::array<nrbf::MemberType, 6>& UserDetailTypes() {
  using nrbf::BinaryType;
  using nrbf::PrimitiveType;
  static const std::array<nrbf::MemberType, 6> types = {
      nrbf::MemberType{BinaryType::String, PrimitiveType::None, "", 0},
      nrbf::MemberType{BinaryType::String, PrimitiveType::None, "", 0},
      nrbf::MemberType{BinaryType::String, PrimitiveType::None, "", 0},
      nrbf::MemberType{BinaryType::String, PrimitiveType::None, "", 0},
      nrbf::MemberType{BinaryType::PrimitiveArray, PrimitiveType::Boolean, "", 0},
      nrbf::MemberType{BinaryType::PrimitiveArray, PrimitiveType::Boolean, "", 0}};
  return types;
}

// Ids follow the standard serializer's generator, so that our bytes equal its bytes when
// equal strings are one object there: the root is 1, the library 2, and every object that the
// writer looks up takes the next id, even one already written (which is then referred to),
// unless it is the very object looked up just before. A nested value takes a negated id
// without being remembered as the last object.
class StreamWriter {
 public:
  explicit StreamWriter(std::size_t reserve) : w_(reserve) {}

  void string(const NString& s) {
    if (!s) {
      w_.null();
      return;
    }
    // Example with googleName "A", email "A", googleToken "B", access_token "A": the first A is
    // written as 3, the nested value takes -4, the second A is still the last object and refers to
    // 3 without using an id, and B is written as 5.
    if (last_ != nullptr && last_->text == *s) {
      w_.reference(last_->id);
      return;
    }
    // The id is used up even when the string is found below: in the example access_token takes 6
    // but is written as a reference to 3, and the next id is 7.
    std::int32_t id = next_++;
    for (std::size_t i = 0; i < written_count_; ++i) {
      if (written_[i].text == *s) {
        w_.reference(written_[i].id);
        last_ = &written_[i];
        return;
      }
    }
    // Keeps a view of the text, not a copy, so the record being written must outlive this object.
    written_[written_count_] = {*s, id};
    last_ = &written_[written_count_++];
    w_.string(id, *s);
  }

  std::int32_t array_reference(const NBoolArray& a) {
    if (!a) {
      w_.null();
      return 0;
    }
    std::int32_t id = next_++;
    // The array is now the last object looked up, so a string after it would take an id even if it
    // equalled the string before.
    last_ = nullptr;
    w_.reference(id);
    return id;
  }

  std::int32_t value_id() { return -(next_++); }
  nrbf::Writer& out() { return w_; }

 private:
  struct Written {
    std::string_view text;
    std::int32_t id;
  };
  nrbf::Writer w_;
  std::int32_t next_ = kLibraryId + 1;
  // string() stores without a bounds check, so a further string field needs a larger array.
  std::array<Written, 5> written_{};  // the record holds five strings
  std::size_t written_count_ = 0;
  const Written* last_ = nullptr;
};

std::size_t SizeHint(const PlayerDetailInformation& p) {
  const auto& u = p.userDetail;
  // A starting size for the writer, counting a byte per character and per flag: one 20-character
  // string and one array of 30 flags give 400 + 30 + 40 = 470.
  std::size_t n = 400;
  for (const NString* s : {&p.googleName, &u.email, &u.googleToken, &u.access_token, &u.keyLoginDummy})
    if (*s) n += (*s)->size() + 10;
  for (const NBoolArray* a : {&u.marker, &u.achieve})
    if (*a) n += (*a)->size() + 10;
  return n;
}

[[noreturn]] void Fail(const std::string& what) { throw nrbf::Error(what); }

const nrbf::Value& Member(const nrbf::Graph& g, const nrbf::Object& o, std::string_view cls,
                          std::string_view name, std::size_t usual_place) {
  // Members are nearly always where the record declares them; look there first.
  auto names = g.names_of(g.class_of(o));
  // Both bounds are tested before the index is used. If the stream has its members in another
  // order, the name here differs and the search below finds the value; a name that is not there at
  // all is an error.
  if (usual_place < names.size() && usual_place < o.value_count && names[usual_place] == name)
    return g.values_of(o)[usual_place];
  const nrbf::Value* v = g.member(o, name);
  if (v == nullptr) Fail(std::string(cls) + " has no member " + std::string(name));
  return *v;
}

NString ReadString(const nrbf::Graph& g, const nrbf::Object& o, std::string_view cls, std::string_view name,
                   std::size_t usual_place) {
  const nrbf::Value& v = Member(g, o, cls, name, usual_place);
  // Null stays apart from an empty string: it becomes nullopt, the counterpart of the null that
  // StreamWriter writes for an unset string.
  if (v.is_null()) return std::nullopt;
  if (v.kind != nrbf::Value::Kind::Object || g.object(v).kind != nrbf::Object::Kind::String)
    Fail(std::string(cls) + "." + std::string(name) + " is not a string");
  // Copied out, since the next read on this thread uses the reader's storage again.
  return std::string(g.object(v).text);
}

NBoolArray ReadBools(const nrbf::Graph& g, const nrbf::Object& o, std::string_view cls, std::string_view name,
                     std::size_t usual_place) {
  const nrbf::Value& v = Member(g, o, cls, name, usual_place);
  if (v.is_null()) return std::nullopt;
  const nrbf::Object* a = v.kind == nrbf::Value::Kind::Object ? &g.object(v) : nullptr;
  if (a == nullptr || a->kind != nrbf::Object::Kind::PrimitiveArray ||
      a->element_type != nrbf::PrimitiveType::Boolean || a->rank != 1)
    Fail(std::string(cls) + "." + std::string(name) + " is not an array of Boolean");
  // Any byte but 0 is true.
  return std::vector<bool>(a->raw.begin(), a->raw.end());
}

}  // namespace

nrbf::Bytes SetToByte(const PlayerDetailInformation& playerDetail, std::string_view libraryName) {
  const auto& u = playerDetail.userDetail;
  StreamWriter s(SizeHint(playerDetail) + libraryName.size());
  nrbf::Writer& w = s.out();
  w.header(kRootId);
  w.library(kLibraryId, libraryName);
  w.class_with_members_and_types(kRootId, kRootClass, kRootMembers, RootTypes(), kLibraryId);
  s.string(playerDetail.googleName);
  // The nested record is a value: written inline, with a negative id.
  w.class_with_members_and_types(s.value_id(), kUserDetailClass, kUserDetailMembers, UserDetailTypes(),
                                 kLibraryId);
  // The values follow in the order of kUserDetailMembers. An unset one is still written, as null,
  // or the later ones would shift by a place.
  s.string(u.email);
  s.string(u.googleToken);
  s.string(u.access_token);
  s.string(u.keyLoginDummy);
  std::int32_t marker_id = s.array_reference(u.marker);
  std::int32_t achieve_id = s.array_reference(u.achieve);
  // Arrays are objects of their own, written after the root that refers to them.
  if (u.marker) w.bool_array(marker_id, *u.marker);
  // These are the tests array_reference made, so a reference that is not null gets its array
  // before the message ends.
  if (u.achieve) w.bool_array(achieve_id, *u.achieve);
  w.message_end();
  return w.take();
}

PlayerDetailInformation ConvertByte(std::span<const std::uint8_t> by, const nrbf::ReadLimits& limits) {
  // One reader per thread keeps its storage from one saved game to the next.
  thread_local nrbf::Reader reader;
  const nrbf::Graph& g = reader.read(by, limits);
  const nrbf::Object& root = g.root_object();
  if (root.kind != nrbf::Object::Kind::Class) Fail("the root object is not a " + std::string(kRootClass));
  const std::string_view root_name = g.class_of(root).name;
  // Only the class name is compared; the library name in the stream is not looked at here.
  if (root_name != kRootClass)
    Fail("the root object is a \"" + std::string(root_name) + "\", not a " + std::string(kRootClass));

  PlayerDetailInformation p;
  p.googleName = ReadString(g, root, kRootClass, "googleName", 0);
  const nrbf::Value& ud = Member(g, root, kRootClass, "userDetail", 1);
  if (ud.kind != nrbf::Value::Kind::Object || g.object(ud).kind != nrbf::Object::Kind::Class ||
      g.class_of(g.object(ud)).name != kUserDetailClass)
    Fail(std::string(kRootClass) + ".userDetail is not a " + std::string(kUserDetailClass));
  const nrbf::Object& detail = g.object(ud);
  auto& u = p.userDetail;
  u.email = ReadString(g, detail, kUserDetailClass, "email", 0);
  u.googleToken = ReadString(g, detail, kUserDetailClass, "googleToken", 1);
  u.access_token = ReadString(g, detail, kUserDetailClass, "access_token", 2);
  u.keyLoginDummy = ReadString(g, detail, kUserDetailClass, "keyLoginDummy", 3);
  u.marker = ReadBools(g, detail, kUserDetailClass, "marker", 4);
  u.achieve = ReadBools(g, detail, kUserDetailClass, "achieve", 5);
  return p;
}

PlayerDetailInformation ConvertByte(const PlayerDetailInformation& playerDetail,
                                    std::span<const std::uint8_t> by) {
  (void)playerDetail;
  // The result comes from the bytes alone, read with default limits; the record passed in adds
  // nothing.
  return ConvertByte(by, nrbf::ReadLimits{});
}

}  // namespace tazo::ExtensionMethodes
