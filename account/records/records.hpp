#pragma once
// The player's records: plain value records whose field names and order are those of the
// saved-game byte form and of the game server's JSON.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tazo {

// A text or a list of flags that may also be none; none and empty stay distinct.
using NString = std::optional<std::string>;
using NBoolArray = std::optional<std::vector<bool>>;

enum class RarityCard : int { Uncommon = 0, Rare = 1, Epic = 2, Mythical = 3, Artifact = 4 };

enum class SoundType : int { SFX = 0, BGM = 1 };

// Supplies the display name of the user signed in to the games-services client; the
// games-services layer installs it. Without one, the name is none.
using DisplayNameProvider = std::function<NString()>;
void SetDisplayNameProvider(DisplayNameProvider provider);
NString SignedInDisplayName();

struct PlayerDetailInformation {
  struct UserDetail {
    NString email;
    NString googleToken;
    NString access_token;
    NString keyLoginDummy;
    NBoolArray marker;
    NBoolArray achieve;

    bool operator==(const UserDetail&) const = default;
    template <class Self, class F>
    static void json_fields(Self& self, F&& field) {
      field("email", self.email);
      field("googleToken", self.googleToken);
      field("access_token", self.access_token);
      field("keyLoginDummy", self.keyLoginDummy);
      field("marker", self.marker);
      field("achieve", self.achieve);
    }
  };

  struct CardDetail {
    int id = 0;
    NString cardName;
    RarityCard rarity = RarityCard::Uncommon;

    bool operator==(const CardDetail&) const = default;
    template <class Self, class F>
    static void json_fields(Self& self, F&& field) {
      field("id", self.id);
      field("cardName", self.cardName);
      field("rarity", self.rarity);
    }
  };

  NString googleName;
  UserDetail userDetail;

  // The zero value: every field none.
  PlayerDetailInformation() = default;
  // Takes the signed-in user's display name; `isDefault` is not used.
  explicit PlayerDetailInformation(bool isDefault);

  bool operator==(const PlayerDetailInformation&) const = default;
  template <class Self, class F>
  static void json_fields(Self& self, F&& field) {
    field("googleName", self.googleName);
    field("userDetail", self.userDetail);
  }
};

struct JsonRespon {
  struct LoginRespon {
    NString code;
    PlayerDetailInformation::UserDetail data;

    bool operator==(const LoginRespon&) const = default;
    template <class Self, class F>
    static void json_fields(Self& self, F&& field) {
      field("code", self.code);
      field("data", self.data);
    }
  };
};

// The per-medallion entry of the collection. The account manager declares it as its nested
// `Markers`.
struct AccountManagerMarkers {
  bool isUnlocked = false;
  NString charName;
  NString Rarity;
  int index = 0;
  int deckNumber = 0;

  bool operator==(const AccountManagerMarkers&) const = default;
  template <class Self, class F>
  static void json_fields(Self& self, F&& field) {
    field("isUnlocked", self.isUnlocked);
    field("charName", self.charName);
    field("Rarity", self.Rarity);
    field("index", self.index);
    field("deckNumber", self.deckNumber);
  }
};

// Fills charName, Rarity, index and deckNumber from the four parts of `markerName`; leaves
// isUnlocked alone. Throws MarkerNameError (and changes nothing) for a name that does not fit.
void FillFromMarkerName(AccountManagerMarkers& entry, std::string_view markerName);

struct AchievementDetail {
  NString name;
  NString id;
  NString desc;
  bool isComplete = false;
  int point = 0;
  double percentage = 0.0;
  NString imageRank;  // the engine sprite's name; nothing sets it

  bool operator==(const AchievementDetail&) const = default;
  template <class Self, class F>
  static void json_fields(Self& self, F&& field) {
    field("name", self.name);
    field("id", self.id);
    field("desc", self.desc);
    field("isComplete", self.isComplete);
    field("point", self.point);
    field("percentage", self.percentage);
    field("imageRank", self.imageRank);
  }
};

struct AchievementCache {
  std::optional<std::vector<AchievementDetail>> achievementDetail;

  bool operator==(const AchievementCache&) const = default;
  template <class Self, class F>
  static void json_fields(Self& self, F&& field) {
    field("achievementDetail", self.achievementDetail);
  }
};

struct Vector3Value {
  float x = 0, y = 0, z = 0;
  bool operator==(const Vector3Value&) const = default;
  template <class Self, class F>
  static void json_fields(Self& self, F&& field) {
    field("x", self.x);
    field("y", self.y);
    field("z", self.z);
  }
};

struct QuaternionValue {
  float x = 0, y = 0, z = 0, w = 1;
  bool operator==(const QuaternionValue&) const = default;
  template <class Self, class F>
  static void json_fields(Self& self, F&& field) {
    field("x", self.x);
    field("y", self.y);
    field("z", self.z);
    field("w", self.w);
  }
};

// A copy of a scene transform's local position, rotation and scale.
struct TransformValue {
  Vector3Value position;
  QuaternionValue rotation;
  Vector3Value scale{1, 1, 1};

  bool operator==(const TransformValue&) const = default;
  template <class Self, class F>
  static void json_fields(Self& self, F&& field) {
    field("position", self.position);
    field("rotation", self.rotation);
    field("scale", self.scale);
  }
};

struct NewListedKarakterKoleksi {
  std::optional<std::vector<TransformValue>> TransData;

  bool operator==(const NewListedKarakterKoleksi&) const = default;
  template <class Self, class F>
  static void json_fields(Self& self, F&& field) {
    field("TransData", self.TransData);
  }
};

}  // namespace tazo
