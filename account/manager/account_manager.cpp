#include "account/manager/account_manager.hpp"

#include "account/manager/game_server.hpp"
#include "content/marker_name.hpp"
#include "core/change_scene.hpp"
#include "platform/engine/log.hpp"
#include "platform/web/web_request.hpp"

#include <filesystem>
#include <set>

namespace tazo {

namespace {
[[maybe_unused]] const bool kResetPerRun = [] {
  engine::Engine::on_new_run([] { AccountManager::instance = nullptr; });
  return true;
}();

const char* TrueFalse(bool b) { return b ? "True" : "False"; }

// Releases a request on every way out of a task, also when the task ends with its object.
struct DisposeOnExit {
  web::WebRequestPtr request;
  ~DisposeOnExit() { request->Dispose(); }
};

void Show(const engine::Ref<engine::GameObject>& panel, const char* name) {
  if (panel) {
    panel->set_active(true);
  } else {
    engine::log_warning(std::string("AccountManager has no ") + name + " to show");
  }
}
}  // namespace

void AccountManager::awake() {
  if (instance && instance.get() != this) {
    engine::destroy(&game_object());
    return;
  }
  instance = this;
  engine::dont_destroy_on_load(&game_object());
  userData = PlayerDetailInformation();
  _googlePlay = GlobalGooglePlay();
  keyForLogin = "";
  emailDummy = "";
  _googlePlay.InitializeGoogle();
  userData.userDetail.email = emailDummy;
  userData.userDetail.keyLoginDummy = keyForLogin;
}

void AccountManager::on_enable() {
  ReNotificationExtensions::AddObserver(this, NotificationHandler(this, &AccountManager::LoginGoogleEnd),
                                        ReMessageCenter::FINISH_LOGIN_GOOGLE);
}

void AccountManager::on_disable() {
  ReNotificationExtensions::RemoveObserver(this, NotificationHandler(this, &AccountManager::LoginGoogleEnd),
                                           ReMessageCenter::FINISH_LOGIN_GOOGLE);
}

void AccountManager::start() {
  ReNotificationExtensions::PostNotification(this, ReMessageCenter::UPDATE_FADER, Payload(false));
  engine::log_info("START LOGIN GOOGLE");
  _googlePlay.LoginGoogle();
}

GlobalGooglePlay AccountManager::GooglePlaySetting() const { return _googlePlay; }
void AccountManager::GooglePlaySetting(const GlobalGooglePlay& value) { _googlePlay = value; }

void AccountManager::LoginGoogleEnd(Sender, const Payload&) {
  // The operation owns itself from its first wait on; a failure is reported to the log and
  // goes no further (the poster has long returned).
  [[maybe_unused]] auto operation = LoginToServer();
}

engine::Async<void> AccountManager::LoginToServer() {
  engine::Ref<AccountManager> self(this);
  _googlePlay.onFirstInitLogin = true;
  userData.userDetail.email = _googlePlay.GetUserEmailGoogle();
  userData.userDetail.googleToken = _googlePlay.GetGoogleToken();
  PlayerDetailInformation result = co_await _googlePlay.LoginWithGoogle(userData);
  if (!self) co_return;  // destroyed while the server answered
  userData = std::move(result);
  engine::log_info("googlerespon " + userData.googleName.value_or(std::string()));
  if (userData.googleName == "InvalidVersion") {
    Show(warningVersionUI, "warningVersionUI");
    co_return;
  }
  if (userData.googleName == "ERROR") {
    Show(warningConnectionUI, "warningConnectionUI");
    co_return;
  }
  CreateDictionary();
  start_task(GetUnlockedMarker());
}

void AccountManager::CreateDictionary() {
  for (const std::string& name : namaMarker) {
    auto [it, added] = markerCollection.try_emplace(name);
    if (!added) engine::log_warning("Marker " + name + " is listed twice; one entry kept");
    engine::log_info(TrueFalse(it->second.isUnlocked));
  }
}

UnlockOutbox& AccountManager::Outbox() {
  if (!outbox_) {
    const std::string& data = engine::Engine::current().data_folder();
    if (data.empty()) engine::log_warning("No data folder: unacknowledged unlocks last only for this run");
    outbox_ =
        std::make_unique<UnlockOutbox>(data.empty() ? std::filesystem::path() : UnlockOutbox::FileIn(data));
  }
  return *outbox_;
}

std::string AccountManager::OutboxPlayer() const { return userData.userDetail.email.value_or(std::string()); }

engine::Task AccountManager::GetUnlockedMarker() {
  const std::string& version = engine::Engine::current().version();
  // Unlocks that an earlier visit could not deliver are sent first, so the collection is
  // asked for once the server holds them. Those still not acknowledged stay collected here.
  std::set<std::string> keptOnDevice;
  const std::string player = OutboxPlayer();
  const std::vector<std::string> pending = Outbox().Pending(player);
  if (!pending.empty()) {
    std::string names;
    for (const auto& n : pending) names += (names.empty() ? "" : ", ") + n;
    engine::log_info("Unlock outbox: " + std::to_string(pending.size()) + " pending: " + names);
  }
  bool answering = true;
  for (const std::string& marker : pending) {
    if (!answering) {
      keptOnDevice.insert(marker);
      continue;
    }
    auto resend = web::WebRequest::Post(GameServerEndpoint(),
                                        ScanUnlockForm(userData.userDetail.access_token, marker, version));
    DisposeOnExit release{resend};
    co_await resend->Send();
    switch (ClassifyUnlockAnswer(resend->responseCode(), resend->text())) {
      case UnlockOutcome::Acknowledged:
        Outbox().Remove(player, marker);
        keptOnDevice.insert(marker);
        engine::log_info("Unlock outbox: " + marker + " sent, acknowledged");
        break;
      case UnlockOutcome::UnknownMarker:
        Outbox().Remove(player, marker);
        engine::log_warning("Unlock outbox: " + marker + " is unknown to the server; dropped");
        break;
      case UnlockOutcome::NotAcknowledged:
        keptOnDevice.insert(marker);
        engine::log_info("Unlock outbox: " + marker + " sent, not acknowledged (HTTP " +
                         std::to_string(resend->responseCode()) + "); kept for the next log-in");
        break;
      case UnlockOutcome::NoAnswer:
        // The server is gone again: the rest would fare no better now.
        keptOnDevice.insert(marker);
        answering = false;
        engine::log_info("Unlock outbox: no answer for " + marker + " (" + resend->error() +
                         "); it and the rest kept for the next log-in");
        break;
    }
  }

  web::WWWForm form = MarkerRequestForm(userData.userDetail.access_token, version);
  engine::log_info(version);
  auto request = web::WebRequest::Post(GameServerEndpoint(), std::move(form));
  DisposeOnExit release{request};
  co_await request->Send();
  const long status = request->responseCode();
  if (status == 0) {
    // No answer at all: there is no body to read, and the player would wait for ever.
    engine::log_info("Error : " + request->error() + "response code : ");
    Show(warningConnectionUI, "warningConnectionUI");
    co_return;
  }
  // The body is read before the status is looked at: an unreadable one ends the task here.
  const JsonRespon::LoginRespon answer = ReadLoginRespon(request->text());
  if (!IsSuccessStatus(status)) {
    engine::log_info("Error : " + request->error() +
                     "response code : " + answer.code.value_or(std::string()));
  } else if (answer.code == "10003") {
    // The flags come from the log-in answer. A list shorter than namaMarker (or none) leaves
    // the rest not collected rather than reading past its end.
    const auto& flags = userData.userDetail.marker;
    for (std::size_t i = 0; i < namaMarker.size(); ++i) {
      const std::string& name = namaMarker[i];
      Markers& entry = markerCollection[name];
      if ((flags && i < flags->size() && (*flags)[i]) || keptOnDevice.count(name)) {
        entry.isUnlocked = true;
        try {
          FillFromMarkerName(entry, name);
        } catch (const MarkerNameError& e) {
          engine::log_warning("Marker " + name + " is not a marker name: " + e.what());
        }
      }
      engine::log_info(name + " " + TrueFalse(entry.isUnlocked));
    }
    if (ChangeScene* loader = ChangeScene::instance.get()) {
      loader->ClickAsync("MainMenu");
    } else {
      engine::log_error("No ChangeScene to load MainMenu with");
    }
  }
}

std::string AccountManager::PlaystoreUrl(const std::string& host, const std::string& packageId) {
  return "https://" + host + "/store/apps/details?id=" + web::QueryEncode(packageId) + "&pli=1";
}

void AccountManager::OpenPlaystore() {
  engine::Engine::current().open_url(PlaystoreUrl(storeHost, packageId));
}

void AccountManager::AppQuit() { engine::Engine::current().quit(); }

}  // namespace tazo
