#pragma once
// The content pack: the characters and the medallions of the collection, read from one JSON
// file that the app and the game server share. The medallion order is the order of the
// server's collected flags and of the app's marker name list.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tazo::content {

struct Character {
  int index;                 // 0-based, equal to its position in ContentPack::characters
  std::string name;          // part 2 of its marker names
  std::string display_name;  // shown on the deck screens
  int deck_size;             // number of medallions of this character
};

struct Medallion {
  std::string marker_name;   // rarity_charName_charIndex_deckNumber
  int rarity_group;          // 0..3, the rarity chooser's button whose scan group holds it
  std::string picture;       // relative to the pack's folder
  std::string tracker_data;  // relative to the pack's folder
};

struct ContentPack {
  std::vector<Character> characters;  // by index 0..n-1
  std::vector<Medallion> medallions;  // in server flag order == namaMarker order
  std::vector<std::string> marker_names() const;
};

// The first problem found in a pack; the message starts with the source name and the place
// in the file, for example "pack.json: medallions[17].marker_name: ...".
class ContentError : public std::runtime_error {
 public:
  ContentError(std::string source, std::string place, const std::string& problem);
  const std::string& source() const { return source_; }
  const std::string& place() const { return place_; }

 private:
  std::string source_;
  std::string place_;
};

inline constexpr int kRarityGroups = 4;

ContentPack ParseContentPack(std::string_view json_text, std::string_view source_name);
ContentPack LoadContentPack(const std::string& path);
// assets/content/pack.json of the source tree, unless the environment sets TAZO_CONTENT_PACK.
std::string DefaultContentPackPath();

}  // namespace tazo::content
