/*
 * Carries the player's sign-in, cloud save and achievements between the game and the
 * games-services client. InitializeGoogle creates that client and must come first; the operations
 * that need it look it up through ClientFor, which logs an error when there is none. The save path
 * runs from OpenSaveFile through OnSavedGameOpen to a write or a read, and an empty read leads to
 * writing a default record. Sign-in and save callbacks work on a copy of the record, so saveState
 * and saveByte travel along the chain in that copy.
 */
#include "account/services/global_google_play.hpp"

#include <ctime>
#include <memory>

#include "account/records/extension_methodes.hpp"
#include "account/services/games_services_environment.hpp"
#include "core/notification_center.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/gamesvc/achievements.hpp"
#include "platform/gamesvc/client.hpp"

namespace tazo {
namespace detail {
// Defined in games_services_environment.cpp but not declared in its header, so both signatures
// must change together.
void RunGamesServicesSetup(gamesvc::Client& client);
}

using gamesvc::SavedGameStatus;

namespace {

// A new run of the engine starts without a games-services client.
const bool kResetOnNewRun = [] {
  // The enclosing lambda runs once, during static initialisation, to register this hook; ClientFor
  // then finds no client left from an earlier run.
  engine::Engine::on_new_run([] { gamesvc::Platform::reset(); });
  return true;
}();

// Returns null after logging which operation was refused, so callers must test the result before
// using it.
gamesvc::Client* ClientFor(const char* operation) {
  gamesvc::Client* c = gamesvc::Platform::instance();
  if (!c) engine::log_error(std::string(operation) + ": the games services are not initialised");
  return c;
}

}  // namespace

std::string LocalDateTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // With a four-digit year the format gives 2+1+2+1+4+1+8 = 19 characters and a terminator, which
  // fits in 32.
  char text[32];
  std::strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &local);
  return text;
}

// ---- sign-in -----------------------------------------------------------------------------

void GlobalGooglePlay::InitializeGoogle() {
  (void)kResetOnNewRun;
  const gamesvc::Configuration config =
      gamesvc::Configuration::Builder().enable_saved_games().request_email().request_id_token().build();
  gamesvc::Client& client = gamesvc::Platform::initialize_instance(GamesServicesEnvironment(), config);
  client.set_debug_log(true);
  gamesvc::Platform::activate();
  // The user is looked up at each call, not captured here, so a record made after sign-in gets the
  // name of whoever is signed in then.
  SetDisplayNameProvider([]() -> NString {
    const gamesvc::LocalUser user = gamesvc::Social::local_user();
    if (!user.authenticated) return std::nullopt;
    return user.user_name;
  });
  detail::RunGamesServicesSetup(client);
}

void GlobalGooglePlay::LoginGoogle() {
  engine::log_info("loginnn");
  gamesvc::Client* client = ClientFor("LoginGoogle");
  // The callback may run after this object is gone, so it works on its own copy.
  GlobalGooglePlay copy = *this;
  if (!client) {
    // The sign-in still ends, so whoever waits for its notification goes on.
    engine::Engine::current().post_to_main(
        [copy]() mutable { copy.ProcessAuth(false, "The games services are not initialised"); });
    return;
  }
  client->authenticate(gamesvc::SignInMode::Prompt, [copy](bool isSuccess, std::string reportInfo) mutable {
    copy.ProcessAuth(isSuccess, std::move(reportInfo));
  });
}

// Posts the same notification for success and failure; the outcome goes only to the log, so a
// listener must find out for itself whether a user is signed in.
void GlobalGooglePlay::ProcessAuth(bool isSuccess, std::string reportInfo) {
  engine::log_info(isSuccess ? "Success Login Google" : "Failed LoginGoogle");
  engine::log_info("Information regard Login is : " + reportInfo);
  ReNotificationExtensions::PostNotification(this, ReMessageCenter::FINISH_LOGIN_GOOGLE);
}

std::string GlobalGooglePlay::GetUserEmailGoogle() const { return gamesvc::Social::local_user().email; }

std::optional<std::string> GlobalGooglePlay::GetGoogleToken() const { return gamesvc::Social::id_token(); }

// ---- cloud save --------------------------------------------------------------------------

void GlobalGooglePlay::OpenSaveFile(bool onLoadState, std::optional<ByteArray> onSaveBytes) {
  defaultWritesInChain = 0;  // a new chain
  OpenSaveFileInChain(onLoadState, std::move(onSaveBytes));
}

// Unlike OpenSaveFile, this leaves defaultWritesInChain alone, so the re-opens made after an empty
// read or a first write still count towards the same limit.
void GlobalGooglePlay::OpenSaveFileInChain(bool onLoadState, std::optional<ByteArray> onSaveBytes) {
  // An empty version would read back as "no saved game" and be replaced by the default record:
  // the player's save would be gone.
  if (!onLoadState && (!onSaveBytes || onSaveBytes->empty())) {
    engine::log_error("SaveData not written: there are no bytes to save; the saved game is left as it was");
    return;
  }
  // OnSavedGameOpen chooses by this value: 1 reads, 2 writes. It and saveByte must be set before
  // the callback below copies the record, or the copy would act on old values.
  saveState = onLoadState ? 1 : 2;
  saveByte = std::move(onSaveBytes);
  gamesvc::Client* client = ClientFor("OpenSaveFile");
  if (!client) return;
  client->saved_games().open(kSaveFileName, gamesvc::ReadSource::NetworkOnly,
                             gamesvc::ConflictResolution::MostRecentlySaved,
                             [copy = *this](SavedGameStatus status, gamesvc::SavedGame game) mutable {
                               copy.OnSavedGameOpen(status, std::move(game));
                             });
}

// Only Success carries the chain on; any other status is logged and ends it without a
// notification.
void GlobalGooglePlay::OnSavedGameOpen(SavedGameStatus status, gamesvc::SavedGame game) {
  switch (status) {
    case SavedGameStatus::Success:
      engine::log_info("Success Get Savefile");
      if (saveState == 2) {
        SetSaveFile(game, saveByte);
      } else if (saveState == 1) {
        LoadGameData(game);
        if (onFirstInitLogin) onFirstInitLogin = false;
      }
      // SetSaveFile and LoadGameData have already copied the record into their callbacks, so this
      // reset does not reach them: after a write, OnSaveWritten still runs with saveState 2.
      saveState = 0;
      break;
    case SavedGameStatus::BadInput: engine::log_info("BadInputError Savefile..."); break;
    case SavedGameStatus::AuthenticationError: engine::log_info("Please Login before get SaveFile!"); break;
    case SavedGameStatus::InternalError: engine::log_info("Internal Error Savefile..."); break;
    case SavedGameStatus::Timeout: engine::log_info("Timeout Error Savefile..."); break;
    default: engine::log_info("Problem with open Savefile!, need to delete save game?"); break;
  }
}

void GlobalGooglePlay::SetSaveFile(gamesvc::SavedGame game, std::optional<ByteArray> saveData) {
  engine::log_info("START SAVE FILE AT " + LocalDateTimeText());
  const gamesvc::MetadataUpdate update =
      gamesvc::MetadataUpdate::Builder().with_description("Saved game at " + LocalDateTimeText()).build();
  gamesvc::Client* client = ClientFor("SetSaveFile");
  if (!client) return;
  // Bytes that came through OpenSaveFileInChain are present and not empty, because it refuses to
  // write otherwise, so the fallback is not used on that path.
  client->saved_games().commit(game, update, saveData.value_or(ByteArray{}),
                               [copy = *this](SavedGameStatus status, gamesvc::SavedGame written) mutable {
                                 copy.OnSaveWritten(status, std::move(written));
                               });
}

void GlobalGooglePlay::OnSaveWritten(SavedGameStatus status, gamesvc::SavedGame) {
  if (status == SavedGameStatus::AuthenticationError) {
    engine::log_info("Please Login before write SaveFile!");
    return;
  }
  if (status != SavedGameStatus::Success) {
    engine::log_info("There's a problem with your Internet Connection...");
    return;
  }
  engine::log_info("Success SaveData Complete!");
  // On a first login the save just written is read back, so its record reaches listeners through
  // SAVEFILE_LOADED as an existing save would.
  if (onFirstInitLogin) {
    OpenSaveFileInChain(true, std::nullopt);
    onFirstInitLogin = false;
  }
  // When a read-back was started above, its callback took its copy while saveState was 1, so
  // clearing it here does not disturb that read.
  saveState = 0;
}

void GlobalGooglePlay::LoadGameData(gamesvc::SavedGame game) {
  gamesvc::Client* client = ClientFor("LoadGameData");
  if (!client) return;
  client->saved_games().read(game, [copy = *this](SavedGameStatus status, ByteArray bytes) mutable {
    copy.OnSaveGameDataRead(status, std::move(bytes));
  });
}

void GlobalGooglePlay::OnSaveGameDataRead(SavedGameStatus status, ByteArray byteData) {
  if (status == SavedGameStatus::AuthenticationError) {
    engine::log_info("Login First before get SaveFile");
    return;
  }
  // Failures must return before the empty check below. Otherwise a read that failed and delivered
  // no bytes would count as a missing save, and a default record would be written over the real
  // one.
  if (status != SavedGameStatus::Success) {
    engine::log_info("Please Check your Internet Connection..");
    return;
  }
  if (!byteData.empty()) {
    engine::log_info("Process Load Savefile");
    PlayerDetailInformation loaded;
    try {
      loaded = ExtensionMethodes::ConvertByte(PlayerDetailInformation{}, byteData);
    } catch (const std::exception& e) {
      // The saved game stays as it is; nothing is announced and nothing is overwritten.
      engine::log_error(std::string("The saved game is not a player record: ") + e.what());
      return;
    }
    ReNotificationExtensions::PostNotification(this, ReMessageCenter::SAVEFILE_LOADED,
                                               Payload(std::move(loaded)));
    return;
  }
  engine::log_info("No Save File Found! Create New User Page will be redirected");
  // Stops an endless write and read cycle. The first empty read finds 0, raises it to 1 and writes
  // the default record; if that is read back and is empty again, the count is 1 and the chain ends
  // here.
  if (defaultWritesInChain >= 1) {
    engine::log_warning("The new save file still reads back empty; it is not written again");
    return;
  }
  // Raised before OpenSaveFileInChain copies the record, so the new count goes along with the
  // chain.
  ++defaultWritesInChain;
  // The bool constructor fills in the signed-in user's display name; `PlayerDetailInformation{}`
  // would leave it none.
  const PlayerDetailInformation fresh(false);
  saveByte = SetSavefileToByte(fresh);
  OpenSaveFileInChain(false, saveByte);
}

ByteArray GlobalGooglePlay::SetSavefileToByte(PlayerDetailInformation data) {
  return ExtensionMethodes::SetToByte(data);
}

// Works in two steps, because remove needs the saved game that open delivers. The callbacks
// capture nothing, so this object need not outlive the call.
void GlobalGooglePlay::ForceDeleteSaveFile() {
  gamesvc::Client* client = ClientFor("ForceDeleteSaveFile");
  if (!client) return;
  client->saved_games().open(
      kSaveFileName, gamesvc::ReadSource::NetworkOnly, gamesvc::ConflictResolution::MostRecentlySaved,
      [](SavedGameStatus status, gamesvc::SavedGame game) {
        // Looked up again because the client may have been reset, for instance by a new engine
        // run, before the open completed.
        gamesvc::Client* now = gamesvc::Platform::instance();
        if (status != SavedGameStatus::Success || !now) {
          engine::log_info("Delete Savefile failed: " + std::string(gamesvc::to_string(status)));
          return;
        }
        now->saved_games().remove(game, [](SavedGameStatus removed) {
          if (removed == SavedGameStatus::Success) engine::log_info("Savefile deleted");
          else engine::log_info("Delete Savefile failed: " + std::string(gamesvc::to_string(removed)));
        });
      });
}

// ---- achievements ------------------------------------------------------------------------

namespace {

// Shared by the waiting task and both client callbacks, so it lives until the last of them lets
// go.
struct AchievementLoad {
  AchievementMap map;
  bool done = false;
};

void OnProgress(const std::shared_ptr<AchievementLoad>& load,
                const std::optional<std::vector<gamesvc::AchievementProgress>>& list) {
  // Without a list the load still finishes, and the entries keep their defaults: not complete, 0
  // percent.
  if (list) {
    for (const auto& p : *list) {
      auto it = load->map.find(p.id);
      // Progress for an id that has no description is dropped, so the map holds only described
      // achievements.
      if (it == load->map.end()) continue;
      it->second.isComplete = p.completed;
      it->second.percentage = p.percent_completed;
    }
  }
  load->done = true;
}

// Progress is requested only from here, after the map is filled, because OnProgress updates
// existing entries and adds none. The request is made even when the description list is none.
void OnDescriptions(const std::shared_ptr<AchievementLoad>& load,
                    const std::optional<std::vector<gamesvc::AchievementDescription>>& list) {
  if (list) {
    for (const auto& d : *list) {
      AchievementDetail detail;
      detail.name = d.title;
      detail.id = d.id;
      // This text is used for completed achievements too, since progress is not known yet and
      // OnProgress does not change it.
      detail.desc = d.unachieved_description;
      detail.point = d.points;
      load->map.try_emplace(d.id, std::move(detail));  // a repeated id keeps the first
    }
  }
  // The map orders its keys by code unit already, so there is nothing to re-sort here.
  gamesvc::Client* client = ClientFor("OpenAchievement");
  if (!client) return;
  client->achievements().load_achievements(
      [load](std::optional<std::vector<gamesvc::AchievementProgress>> progress) {
        OnProgress(load, progress);
      });
}

engine::Task OpenAchievementSteps(std::function<void(AchievementMap)> callback) {
  auto load = std::make_shared<AchievementLoad>();
  engine::log_info("Start Open Achievement");
  if (gamesvc::Client* client = ClientFor("OpenAchievement")) {
    client->achievements().load_descriptions(
        [load](std::optional<std::vector<gamesvc::AchievementDescription>> list) {
          OnDescriptions(load, list);
        });
  }
  // The condition is named: g++ 12 would release `load` twice if the lambda were a temporary
  // inside the co_await expression.
  auto loaded = [load] { return load->done; };
  // Resumes once OnProgress has set done, its last step, so the map is complete when it is moved
  // out below.
  co_await engine::wait_until(loaded);
  engine::log_info("START CHANGE INTERNAL ACHIEVEMENT");
  if (callback) callback(std::move(load->map));
}

}  // namespace

engine::Task GlobalGooglePlay::OpenAchievement(std::function<void(AchievementMap)> callback) {
  // The task outlives this record (a copy, often a temporary), so it takes nothing from it.
  return OpenAchievementSteps(std::move(callback));
}

void GlobalGooglePlay::ShowAchievementUI() {
  if (gamesvc::Client* client = ClientFor("ShowAchievementUI")) client->achievements().show_ui();
}

void GlobalGooglePlay::UpdateAchievementIncrement(std::string id) {
  gamesvc::Client* client = ClientFor("UpdateAchievementIncrement");
  if (!client) return;
  // Adds one step per call. The id is captured by value because the callback may run after this
  // function returns; a failure is not logged here.
  client->achievements().increment(id, 1, [id](bool success) {
    if (success) engine::log_info("SUCCESS UPDATE ACHIEVEMENT " + id);
  });
}

}  // namespace tazo
