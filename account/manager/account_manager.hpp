#pragma once
// The start-up and account object: signs the player in, logs in to the game server, builds
// the collection and moves on to the main menu. Afterwards it holds the player's data that
// the rest of the app reads through `AccountManager::instance`.
#include "account/manager/unlock_outbox.hpp"
#include "account/records/records.hpp"
#include "account/services/global_google_play.hpp"
#include "core/notification_center.hpp"
#include "platform/engine/engine.hpp"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tazo {

class AccountManager : public engine::Component {
 public:
  using Markers = AccountManagerMarkers;

  static inline engine::Ref<AccountManager> instance;  // the one live AccountManager

  PlayerDetailInformation userData;                           // userData.userDetail.access_token
  std::unordered_map<std::string, Markers> markerCollection;  // keyed by marker name
  std::vector<std::string> namaMarker;                        // scene-configured, server flag order
  std::string keyForLogin;                                    // cleared on creation
  std::string emailDummy;                                     // cleared on creation
  engine::Ref<engine::GameObject> warningConnectionUI, warningVersionUI;
  std::string href;  // the game server endpoint
  // Build settings of the store listing opened by OpenPlaystore.
  std::string storeHost = "play.google.com";
  std::string packageId;

  const std::string& Status() const { return _mStatus; }
  void Status(std::string value) { _mStatus = std::move(value); }
  // Reading gives a copy of the held service record; writing replaces it with a copy.
  GlobalGooglePlay GooglePlaySetting() const;
  void GooglePlaySetting(const GlobalGooglePlay& value);

  // Handler of FINISH_LOGIN_GOOGLE; both arguments are ignored. Starts the server log-in and
  // returns to the poster at its first wait.
  void LoginGoogleEnd(Sender sender, const Payload& data);
  void CreateDictionary();
  // Bound to the warning panels' buttons.
  void OpenPlaystore();
  void AppQuit();

  // The scan unlocks the game server has not acknowledged, kept in the engine's data folder
  // (in memory without one); opened on first use.
  UnlockOutbox& Outbox();
  // Whose they are: the e-mail of the signed-in player, as the server sent it.
  std::string OutboxPlayer() const;

  // The store listing address for a host and package id, the id query-encoded.
  static std::string PlaystoreUrl(const std::string& host, const std::string& packageId);

 protected:
  void awake() override;
  void on_enable() override;
  void on_disable() override;
  void start() override;

 private:
  engine::Async<void> LoginToServer();
  engine::Task GetUnlockedMarker();

  GlobalGooglePlay _googlePlay;
  std::string _mStatus = "Ready";
  std::unique_ptr<UnlockOutbox> outbox_;
};

}  // namespace tazo
