#pragma once
// The service record: the operations that talk to the games-services client (sign-in, cloud
// save, achievements) and to the game server. It is a plain value; every request that waits
// for an answer binds its callback to a copy of the record taken when the request is issued,
// so what the callback changes never reaches the record that issued it.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "account/records/records.hpp"
#include "platform/engine/task.hpp"
#include "platform/gamesvc/saved_games.hpp"

namespace tazo {

using ByteArray = std::vector<std::uint8_t>;
using AchievementMap = std::map<std::string, AchievementDetail>;  // ordinal order of id

class GlobalGooglePlay {
 public:
  int saveState = 0;  // 0 idle, 1 read the saved game, 2 write it
  std::map<std::string, AchievementDetail> achievementDetails;
  std::map<int, PlayerDetailInformation::CardDetail> UnlockedMarkers;
  std::optional<ByteArray> saveByte;  // the bytes waiting to be written
  bool onFirstInitLogin = false;      // the first write after the sign-in is read back

  static inline const std::string kSaveFileName = "NewSaveData";

  bool operator==(const GlobalGooglePlay&) const = default;

  // ---- sign-in ----
  void InitializeGoogle();
  void LoginGoogle();
  std::string GetUserEmailGoogle() const;
  std::optional<std::string> GetGoogleToken() const;

  // ---- cloud save ----
  void OpenSaveFile(bool onLoadState, std::optional<ByteArray> onSaveBytes);
  ByteArray SetSavefileToByte(PlayerDetailInformation data);
  // Deletes the saved game for real (the player's cloud copy is gone afterwards).
  void ForceDeleteSaveFile();

  // ---- achievements ----
  // A frame-stepped task for the caller's component; hands the finished map to `callback`.
  engine::Task OpenAchievement(std::function<void(AchievementMap)> callback);
  void ShowAchievementUI();
  void UpdateAchievementIncrement(std::string id);

  // ---- game server (defined with the game-server client) ----
  engine::Async<PlayerDetailInformation> LoginWithGoogle(PlayerDetailInformation pDetail);
  engine::Async<PlayerDetailInformation> LoginNonGoogle(PlayerDetailInformation pDetail);
  engine::Async<PlayerDetailInformation> UnlockMarker(PlayerDetailInformation pDetail, int markerId);

 private:
  void ProcessAuth(bool isSuccess, std::string reportInfo);
  void OpenSaveFileInChain(bool onLoadState, std::optional<ByteArray> onSaveBytes);
  void OnSavedGameOpen(gamesvc::SavedGameStatus status, gamesvc::SavedGame game);
  void SetSaveFile(gamesvc::SavedGame game, std::optional<ByteArray> saveData);
  void OnSaveWritten(gamesvc::SavedGameStatus status, gamesvc::SavedGame game);
  void LoadGameData(gamesvc::SavedGame game);
  void OnSaveGameDataRead(gamesvc::SavedGameStatus status, ByteArray byteData);

  // Default records written in the current save chain. An empty read-back after the default
  // write would otherwise write it again for as long as the flag stays set in the copies.
  int defaultWritesInChain = 0;
};

// "MM/dd/yyyy HH:mm:ss" in local time: the text of the save log line and description.
std::string LocalDateTimeText();

}  // namespace tazo
