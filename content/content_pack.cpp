/*
 * Turns the text of a JSON content pack into checked characters and medallions, stopping at the
 * first rule broken. LoadContentPack checks that the file opens and its size, then hands the text
 * to ParseContentPack, which checks the characters before the medallions because each marker name
 * is tested against the character it points to. A Checker carries the source name through these
 * checks and throws ContentError, while DuplicateKeys follows the parser's events to catch
 * repeated keys, which the finished document no longer shows. The pack is returned only after the
 * last check.
 */
#include "content/content_pack.hpp"

#include "content/marker_name.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#ifndef TAZO_CONTENT_PACK_DEFAULT
#define TAZO_CONTENT_PACK_DEFAULT "assets/content/pack.json"
#endif

namespace tazo::content {

// The base class is initialised before the members, so the message is built from source and place
// while they still hold their text.
ContentError::ContentError(std::string source, std::string place, const std::string& problem)
    : std::runtime_error(source + ": " + place + ": " + problem),
      source_(std::move(source)),
      place_(std::move(place)) {}

// The copies keep the medallion order, so entry i belongs to medallions[i]; sorting or filtering
// here would break that match.
std::vector<std::string> ContentPack::marker_names() const {
  std::vector<std::string> names;
  names.reserve(medallions.size());
  for (const auto& m : medallions) names.push_back(m.marker_name);
  return names;
}

namespace {

using nlohmann::json;

// Typed access to the members of a JSON object. A getter either returns a value that met its rule
// or leaves through fail(), so callers use the result without testing it again. The place passed
// in is that of the object itself, empty for the document.
class Checker {
 public:
  explicit Checker(std::string_view source) : source_(source) {}

  [[noreturn]] void fail(const std::string& place, const std::string& problem) const {
    throw ContentError(source_, place, problem);
  }

  // Returns a reference into the parsed document, which must outlive it. find() gives end() for a
  // value that is not an object, so that is reported as a missing key.
  const json& member(const json& object, const std::string& place, const char* key) const {
    auto it = object.find(key);
    if (it == object.end())
      fail(place.empty() ? "(document)" : place, std::string("missing key \"") + key + "\"");
    return *it;
  }

  const json& array(const json& object, const std::string& place, const char* key) const {
    const json& value = member(object, place, key);
    if (!value.is_array()) fail(Join(place, key), "must be an array");
    return value;
  }

  int integer(const json& object, const std::string& place, const char* key, int min, int max) const {
    const json& value = member(object, place, key);
    const std::string here = Join(place, key);
    if (!value.is_number_integer()) fail(here, "must be an integer");
    // Compare as 64-bit first so that an out-of-range value is not wrapped into range.
    const auto wide = value.get<std::int64_t>();
    // The library stores non-negative integers as unsigned, and one above the signed 64-bit range
    // turns negative in wide: 18446744073709551615 becomes -1. Testing the unsigned value first
    // keeps it from being reported as a negative number.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
      fail(here, "must be between " + std::to_string(min) + " and " + std::to_string(max));
    if (wide < min || wide > max)
      fail(here, "must be between " + std::to_string(min) + " and " + std::to_string(max) + ", not " +
                     std::to_string(wide));
    return static_cast<int>(wide);
  }

  std::string text(const json& object, const std::string& place, const char* key) const {
    const json& value = member(object, place, key);
    if (!value.is_string()) fail(Join(place, key), "must be a string");
    std::string s = value.get<std::string>();
    if (s.empty()) fail(Join(place, key), "must not be empty");
    return s;
  }

  // Pictures and tracker data are opened relative to the pack's folder; a path that leaves it
  // would let a pack name any file on the device.
  std::string relative_path(const json& object, const std::string& place, const char* key) const {
    std::string path = text(object, place, key);
    const std::string here = Join(place, key);
    if (path.front() == '/' || path.find('\\') != std::string::npos)
      fail(here, "\"" + path + "\" must be a relative path with '/' separators");
    std::stringstream parts(path);
    std::string part;
    // Whole parts are compared, so "a..b/c.png" passes while "a/../c.png" and "a//c.png" are
    // refused.
    while (std::getline(parts, part, '/')) {
      if (part.empty() || part == "." || part == "..")
        fail(here, "\"" + path + "\" must not hold empty, \".\" or \"..\" parts");
    }
    return path;
  }

  static std::string Join(const std::string& place, const char* key) {
    return place.empty() ? std::string(key) : place + "." + key;
  }
  static std::string Item(const char* list, std::size_t i) {
    return std::string(list) + "[" + std::to_string(i) + "]";
  }

 private:
  std::string source_;
};

// The place of each object and array being parsed, and the keys each object has so far: a key
// given twice would make the parser keep its last value without a word, so it is refused.
class DuplicateKeys {
 public:
  explicit DuplicateKeys(const Checker& check) : check_(check) {}

  // The parser calls this in document order. A start pushes a frame and an end pops it, so the
  // back of frames_ is the innermost open object or array. Returning true keeps the value in the
  // result.
  bool operator()(int, json::parse_event_t event, json& parsed) {
    using E = json::parse_event_t;
    switch (event) {
      case E::object_start: frames_.push_back({true}); break;
      case E::array_start: frames_.push_back({false}); break;
      case E::key: {
        Frame& top = frames_.back();
        top.key = parsed.get<std::string>();
        // Keys are collected per frame, so the same key may appear in two sibling objects.
        if (!top.keys.insert(top.key).second) {
          const std::string where = path();
          check_.fail(where.empty() ? top.key : where + "." + top.key, "key given twice");
        }
        break;
      }
      case E::object_end:
      case E::array_end:
        // The closed object or array is itself an element of its parent. Its frame must go first,
        // or next_element() would look at the closed frame instead of the parent's.
        frames_.pop_back();
        next_element();
        break;
      case E::value: next_element(); break;
    }
    return true;
  }

 private:
  struct Frame {
    bool object;
    std::set<std::string> keys{};
    std::string key{};        // the key being read, in an object
    std::size_t element = 0;  // the element being read, in an array
  };

  void next_element() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().element;
  }

  // Where the innermost object stands, as ContentError places are written (medallions[2]);
  // empty for the document itself.
  std::string path() const {
    std::string out;
    // The last frame is the innermost object itself and adds nothing to its own place. Inside the
    // third medallion the outer frames hold the key "medallions" and the element 2, which gives
    // "medallions[2]".
    for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
      const Frame& f = frames_[i];
      out += f.object ? (out.empty() ? "" : ".") + f.key : "[" + std::to_string(f.element) + "]";
    }
    return out;
  }

  // A reference, so copies of this callback share one Checker, which must live until parsing ends.
  const Checker& check_;
  std::vector<Frame> frames_;
};

std::size_t CountParts(std::string_view name) {
  std::size_t n = 1;
  for (char c : name) n += (c == '_') ? 1 : 0;
  return n;
}

}  // namespace

ContentPack ParseContentPack(std::string_view json_text, std::string_view source_name) {
  Checker check(source_name);
  json root;
  // A ContentError thrown by the callback is not a json::exception, so it passes the catch below
  // with its own place intact.
  try {
    root = json::parse(json_text.begin(), json_text.end(), DuplicateKeys(check));
  } catch (const json::exception& e) {  // parse_error, or out_of_range for a huge number
    check.fail("(document)", std::string("not valid JSON: ") + e.what());
  }
  if (!root.is_object()) check.fail("(document)", "must be a JSON object");

  ContentPack pack;
  const json& characters = check.array(root, "", "characters");
  if (characters.empty()) check.fail("characters", "must list at least one character");
  std::set<std::string> character_names;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const std::string place = Checker::Item("characters", i);
    const json& c = characters[i];
    if (!c.is_object()) check.fail(place, "must be an object");
    Character character;
    // The index must repeat the position, because the medallion checks use it directly as a
    // subscript of pack.characters and seen.
    character.index = check.integer(c, place, "index", 0, std::numeric_limits<int>::max());
    if (character.index != static_cast<int>(i))
      check.fail(place + ".index", "must equal the character's position " + std::to_string(i) + ", not " +
                                       std::to_string(character.index));
    character.name = check.text(c, place, "name");
    // An underscore here would shift the later parts of a marker name: "R_A_B_0_3" would give "B"
    // as the character index.
    if (character.name.find('_') != std::string::npos)
      check.fail(place + ".name", "\"" + character.name + "\" must not hold \"_\"");
    if (!character_names.insert(character.name).second)
      check.fail(place + ".name", "\"" + character.name + "\" is already the name of another character");
    character.display_name = check.text(c, place, "display_name");
    character.deck_size = check.integer(c, place, "deck_size", 1, 100000);
    pack.characters.push_back(std::move(character));
  }

  const json& medallions = check.array(root, "", "medallions");
  std::set<std::string> marker_names;
  // Per character, the deck numbers seen so far.
  std::vector<std::vector<bool>> seen(pack.characters.size());
  // One slot more than the deck size lets a deck number be the subscript. A deck of 3 gets slots 0
  // to 3, with slot 0 unused.
  for (std::size_t c = 0; c < pack.characters.size(); ++c)
    seen[c].assign(static_cast<std::size_t>(pack.characters[c].deck_size) + 1, false);

  for (std::size_t i = 0; i < medallions.size(); ++i) {
    const std::string place = Checker::Item("medallions", i);
    const json& m = medallions[i];
    if (!m.is_object()) check.fail(place, "must be an object");
    Medallion medallion;
    medallion.marker_name = check.text(m, place, "marker_name");
    const std::string name_place = place + ".marker_name";
    const std::string& name = medallion.marker_name;
    auto parts = TrySplitMarkerName(name);
    // The splitter ignores a fifth part, so the count is what refuses "R_Ann_0_3_x". As fail()
    // does not return, parts holds a value from here on.
    if (!parts || CountParts(name) != 4)
      check.fail(name_place, "\"" + name + "\" is not of the form rarity_charName_charIndex_deckNumber");
    if (parts->rarity.empty()) check.fail(name_place, "\"" + name + "\" has an empty rarity part");
    if (!marker_names.insert(name).second)
      check.fail(name_place, "\"" + name + "\" is already the name of another medallion");
    // The splitter accepts a leading minus sign, so a negative index can arrive here.
    if (parts->index < 0 || static_cast<std::size_t>(parts->index) >= pack.characters.size())
      check.fail(name_place, "\"" + name + "\": character index " + std::to_string(parts->index) +
                                 " is not one of the " + std::to_string(pack.characters.size()) +
                                 " characters");
    const Character& owner = pack.characters[static_cast<std::size_t>(parts->index)];
    if (parts->charName != owner.name)
      check.fail(name_place, "\"" + name + "\": character " + std::to_string(owner.index) + " is named \"" +
                                 owner.name + "\", not \"" + parts->charName + "\"");
    if (parts->deckNumber < 1 || parts->deckNumber > owner.deck_size)
      check.fail(name_place, "\"" + name + "\": deck number " + std::to_string(parts->deckNumber) +
                                 " is outside 1.." + std::to_string(owner.deck_size) + " of " + owner.name);
    // Different names can carry one deck number, as "R_Ann_0_3" and "R_Ann_0_03" do, so unique
    // names are not enough. The range check above keeps the subscript inside owner_seen.
    auto& owner_seen = seen[static_cast<std::size_t>(owner.index)];
    if (owner_seen[static_cast<std::size_t>(parts->deckNumber)])
      check.fail(name_place, "\"" + name + "\": " + owner.name + " already has deck number " +
                                 std::to_string(parts->deckNumber));
    owner_seen[static_cast<std::size_t>(parts->deckNumber)] = true;
    medallion.rarity_group = check.integer(m, place, "rarity_group", 0, kRarityGroups - 1);
    medallion.picture = check.relative_path(m, place, "picture");
    medallion.tracker_data = check.relative_path(m, place, "tracker_data");
    pack.medallions.push_back(std::move(medallion));
  }

  // Each accepted medallion has taken its own slot in a deck, so there cannot be more medallions
  // than slots, and a difference means a gap. Decks of 3 and 2 with four medallions give 5 against
  // 4. An empty medallion list fails here too, since at least one deck has a size of 1 or more.
  std::size_t total = 0;
  for (const auto& c : pack.characters) total += static_cast<std::size_t>(c.deck_size);
  if (total != pack.medallions.size()) {
    // Name one gap, which is what an editor of the file needs to find.
    std::string gap;
    for (std::size_t c = 0; c < seen.size() && gap.empty(); ++c)
      for (std::size_t d = 1; d < seen[c].size(); ++d)
        if (!seen[c][d]) {
          gap = " (" + pack.characters[c].name + " has no medallion with deck number " + std::to_string(d) +
                ")";
          break;
        }
    check.fail("medallions", "the deck sizes sum to " + std::to_string(total) + " but there are " +
                                 std::to_string(pack.medallions.size()) + " medallions" + gap);
  }
  return pack;
}

ContentPack LoadContentPack(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ContentError(path, "(file)", std::string("cannot be opened: ") + std::strerror(errno));
  // A pack is some tens of kilobytes; far more is not one, and is not read whole.
  constexpr std::uintmax_t kMaxPackBytes = 16u << 20;
  std::error_code ec;
  // This form of file_size() reports through ec instead of throwing. On failure size is the
  // largest uintmax_t, so ec, not size, has to choose the message.
  if (const auto size = std::filesystem::file_size(path, ec); ec || size > kMaxPackBytes) {
    throw ContentError(path, "(file)",
                       ec ? "cannot be read: " + ec.message() : "over the 16 MiB a pack may have");
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw ContentError(path, "(file)", "cannot be read");
  return ParseContentPack(text.str(), path);
}

std::string DefaultContentPackPath() {
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("TAZO_CONTENT_PACK"); env != nullptr && *env != '\0') return env;
  return TAZO_CONTENT_PACK_DEFAULT;
}

}  // namespace tazo::content
