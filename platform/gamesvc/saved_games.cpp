/*
 * Keeps the signed-in account's saved games as JSON files with a short version history, and serves
 * open, commit, read and remove on them. Open copies the newest version into a snapshot in the
 * shared state and hands out a handle; commit and read look the snapshot up by that handle, so an
 * open must come first, while remove works from the name alone. These four run precheck, then
 * their own validation, then the file or snapshot work, and report through a callback given to the
 * state's deliver. An Error from file work becomes a status there, but versions() lets it through.
 */
#include "platform/gamesvc/saved_games.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/gamesvc/detail/files.hpp"
#include "platform/gamesvc/detail/json_problem.hpp"
#include "platform/gamesvc/detail/state.hpp"
#include "platform/gamesvc/error.hpp"

namespace gamesvc {
namespace fs = std::filesystem;
using nlohmann::json;

std::string_view to_string(SavedGameStatus status) {
  switch (status) {
    case SavedGameStatus::Success: return "success";
    case SavedGameStatus::Timeout: return "time-out";
    case SavedGameStatus::InternalError: return "internal error";
    case SavedGameStatus::AuthenticationError: return "authentication error";
    case SavedGameStatus::BadInput: return "bad input";
    case SavedGameStatus::NetworkError: return "network error";
  }
  return "unknown";
}

bool valid_saved_game_name(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  // The explicit ASCII ranges do not depend on the locale. No slash passes, so a name stays a
  // single path component when game_file appends ".json".
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
  });
}

// One bad entry rejects the whole file: no partial list is returned.
std::vector<SavedGameVersion> parse_saved_game_file(std::string_view text, std::string_view source) {
  const std::string where(source);
  const json doc = detail::parse_json(text, where);
  if (!doc.is_object() || !doc.contains("versions") || !doc["versions"].is_array())
    throw Error(where + ": must be an object with a \"versions\" array");
  std::vector<SavedGameVersion> out;
  const json& list = doc["versions"];
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string place = where + ": versions[" + std::to_string(i) + "]";
    const json& v = list[i];
    // A missing key or wrong type raises a json exception, and the check below raises Error; both
    // are rethrown with the entry's place in front, such as "versions[2]".
    try {
      SavedGameVersion sv;
      sv.version = v.at("version").get<std::int64_t>();
      sv.base_version = v.at("base_version").get<std::int64_t>();
      sv.saved_at_ms = v.at("saved_at_ms").get<std::int64_t>();
      sv.description = v.at("description").get<std::string>();
      sv.data = detail::base64_decode(v.at("data").get<std::string>());
      // 0 is kept for a game that was never committed, so a stored version cannot use it.
      if (sv.version < 1) throw Error("version must be at least 1");
      out.push_back(std::move(sv));
    } catch (const json::exception& e) {
      throw Error(place + ": " + e.what());
    } catch (const Error& e) {
      throw Error(place + ": " + e.what());
    }
  }
  return out;
}

MetadataUpdate::Builder& MetadataUpdate::Builder::with_description(std::string description) {
  description_ = std::move(description);
  return *this;
}
// Copies the description instead of moving it out, so one builder can build several updates.
MetadataUpdate MetadataUpdate::Builder::build() const {
  MetadataUpdate u;
  u.description_ = description_;
  return u;
}

namespace {

fs::path game_file(const detail::State& st, const std::string& subject, const std::string& name) {
  return st.account_folder(subject) / "saves" / (name + ".json");
}

std::vector<SavedGameVersion> load_versions(const fs::path& file) {
  const auto text = detail::read_file(file);
  // No file means no versions yet, which lets open and commit treat a new game like an existing
  // one with an empty history.
  if (!text) return {};
  return parse_saved_game_file(*text, file.string());
}

// The keys of an entry must match those parse_saved_game_file reads; the top-level "name" is
// written but not read back.
std::string dump_versions(const std::string& name, const std::vector<SavedGameVersion>& versions) {
  json list = json::array();
  for (const auto& v : versions) {
    list.push_back({{"version", v.version},
                    {"base_version", v.base_version},
                    {"saved_at_ms", v.saved_at_ms},
                    {"description", v.description},
                    {"data", detail::base64_encode(v.data.data(), v.data.size())}});
  }
  return json{{"name", name}, {"versions", list}}.dump() + "\n";
}

// The version that an open hands out: the most recently saved one.
const SavedGameVersion* pick(const std::vector<SavedGameVersion>& versions, ConflictResolution) {
  // Stays null for an empty list. Equal times are settled by the higher version: of (time 500,
  // version 3) and (time 500, version 4), version 4 wins. The result points into the caller's
  // vector and dies when that reallocates.
  const SavedGameVersion* best = nullptr;
  for (const auto& v : versions)
    if (!best || std::tie(v.saved_at_ms, v.version) > std::tie(best->saved_at_ms, best->version)) best = &v;
  return best;
}

std::optional<SavedGameStatus> fault_status(Fault f, bool needs_network) {
  switch (f) {
    case Fault::Timeout: return SavedGameStatus::Timeout;
    case Fault::InternalError: return SavedGameStatus::InternalError;
    case Fault::BadInput: return SavedGameStatus::BadInput;
    case Fault::AuthenticationError: return SavedGameStatus::AuthenticationError;
    case Fault::NetworkDown:
      // A request that can do without the network goes on as if there were no fault.
      if (needs_network) return SavedGameStatus::NetworkError;
      return std::nullopt;
  }
  return SavedGameStatus::InternalError;
}

// The checks that every request makes first, in order.
std::optional<SavedGameStatus> precheck(detail::State& st, SavedGameRequest request, bool needs_network) {
  // Taken ahead of the other checks, so a request that then fails for configuration or a missing
  // user has still taken its fault.
  const std::optional<Fault> fault = st.take_fault(request);
  if (!st.config.saved_games()) {
    st.log(LogLevel::Warning, "saved games are not enabled in the configuration");
    return SavedGameStatus::InternalError;
  }
  if (!st.user) return SavedGameStatus::AuthenticationError;
  if (fault) return fault_status(*fault, needs_network);
  return std::nullopt;
}

}  // namespace

SavedGames::SavedGames(std::shared_ptr<detail::State> state) : state_(std::move(state)) {}

void SavedGames::inject_fault(SavedGameRequest request, Fault fault) {
  // Appends, so several faults can wait for the same kind of request.
  state_->faults[request].push_back(fault);
}

void SavedGames::open(const std::string& name, ReadSource source, ConflictResolution resolution,
                      OpenCallback callback) {
  auto& st = *state_;
  SavedGame game;
  game.name = name;
  std::optional<SavedGameStatus> status =
      precheck(st, SavedGameRequest::Open, source == ReadSource::NetworkOnly);
  if (!status && !valid_saved_game_name(name)) status = SavedGameStatus::BadInput;
  if (!status) {
    try {
      const auto versions = load_versions(game_file(st, st.user->subject, name));
      // The subject is stored so that a handle stops working for commit and read once another
      // account is signed in. Version 0 and empty data stand for a game without a file; opening
      // does not create one.
      detail::OpenSnapshot snap{st.user->subject, name, 0, {}};
      if (const SavedGameVersion* v = pick(versions, resolution)) {
        snap.version = v->version;
        snap.data = v->data;
        game.version = v->version;
        game.description = v->description;
        game.saved_at_ms = v->saved_at_ms;
      }
      game.handle = st.next_handle++;
      game.is_open = true;
      st.snapshots[game.handle] = std::move(snap);
      status = SavedGameStatus::Success;
    } catch (const Error& e) {
      st.log(LogLevel::Error, std::string("cannot open a saved game: ") + e.what());
      // The game passed to the callback keeps is_open false and handle 0, as those are set only
      // after loading succeeded.
      status = SavedGameStatus::InternalError;
    }
  }
  st.debug_log("open " + name + ": " + std::string(to_string(*status)));
  st.deliver([callback = std::move(callback), s = *status, game] { callback(s, game); });
}

void SavedGames::commit(const SavedGame& game, const MetadataUpdate& update, const Bytes& data,
                        OpenCallback callback) {
  auto& st = *state_;
  SavedGame result = game;
  std::optional<SavedGameStatus> status = precheck(st, SavedGameRequest::Commit, true);
  auto snap = st.snapshots.find(game.handle);
  if (!status) {
    // The name is not validated again: it must equal the snapshot's, which open has already
    // checked.
    if (snap == st.snapshots.end() || !game.is_open || snap->second.name != game.name)
      status = SavedGameStatus::BadInput;
    else if (snap->second.subject != st.user->subject) status = SavedGameStatus::AuthenticationError;
    else if (data.size() > kMaxSavedGameBytes ||
             (update.description() && update.description()->size() > kMaxDescriptionLength))
      status = SavedGameStatus::BadInput;
  }
  if (!status) {
    try {
      const fs::path file = game_file(st, st.user->subject, game.name);
      // A damaged file throws here, before anything is written, so a commit does not replace it.
      auto versions = load_versions(file);
      SavedGameVersion v;
      const SavedGameVersion* head = pick(versions, ConflictResolution::MostRecentlySaved);
      // Numbering follows the highest stored version, not the opened one. If the handle opened
      // version 3 and version 5 exists by now, the new one is 6 with base_version 3; the commit is
      // not refused.
      for (const auto& old : versions) v.version = std::max(v.version, old.version);
      ++v.version;
      v.base_version = snap->second.version;
      // This commit is the most recent save even if the clock stepped back since the last one.
      v.saved_at_ms = std::max(detail::now_ms(), head ? head->saved_at_ms + 1 : 0);
      // An empty description that was set explicitly replaces the old one; only an absent one
      // inherits. This is the last use of head, which the push_back below may leave dangling.
      v.description = update.description().value_or(head ? head->description : std::string());
      v.data = data;
      versions.push_back(v);
      // Drops from the front, where the oldest entries are: with five stored, the sixth commit
      // removes the first.
      if (versions.size() > kKeptVersions)
        versions.erase(versions.begin(), versions.end() - static_cast<long>(kKeptVersions));
      detail::write_file_atomic(file, dump_versions(game.name, versions), 0600);
      // Erased only after the write succeeded, so a failed commit leaves the handle usable for
      // another try.
      st.snapshots.erase(snap);
      result.version = v.version;
      result.description = v.description;
      result.saved_at_ms = v.saved_at_ms;
      result.is_open = false;
      status = SavedGameStatus::Success;
    } catch (const Error& e) {
      st.log(LogLevel::Error, std::string("cannot commit a saved game: ") + e.what());
      status = SavedGameStatus::InternalError;
    }
  }
  st.debug_log("commit " + game.name + ": " + std::string(to_string(*status)));
  st.deliver([callback = std::move(callback), s = *status, result] { callback(s, result); });
}

void SavedGames::read(const SavedGame& game, ReadCallback callback) {
  auto& st = *state_;
  Bytes data;
  std::optional<SavedGameStatus> status = precheck(st, SavedGameRequest::Read, true);
  if (!status) {
    auto snap = st.snapshots.find(game.handle);
    if (snap == st.snapshots.end() || !game.is_open || snap->second.name != game.name)
      status = SavedGameStatus::BadInput;
    else if (snap->second.subject != st.user->subject) status = SavedGameStatus::AuthenticationError;
    else {
      // Comes from the snapshot, not the file, so commits made through other handles since the
      // open do not show.
      data = snap->second.data;
      status = SavedGameStatus::Success;
    }
  }
  st.debug_log("read " + game.name + ": " + std::string(to_string(*status)));
  st.deliver([callback = std::move(callback), s = *status, data = std::move(data)] { callback(s, data); });
}

void SavedGames::remove(const SavedGame& game, DeleteCallback callback) {
  auto& st = *state_;
  std::optional<SavedGameStatus> status = precheck(st, SavedGameRequest::Delete, true);
  if (!status && !valid_saved_game_name(game.name)) status = SavedGameStatus::BadInput;
  if (!status) {
    std::error_code ec;
    // A file that does not exist sets no error code, so deleting a game that was never committed
    // succeeds.
    fs::remove(game_file(st, st.user->subject, game.name), ec);
    if (ec) {
      st.log(LogLevel::Error, "cannot delete a saved game: " + ec.message());
      status = SavedGameStatus::InternalError;
    } else {
      // Drops the snapshots of every handle this account has on the game, so a later commit or
      // read through one of them ends in BadInput.
      std::erase_if(st.snapshots, [&](const auto& kv) {
        return kv.second.subject == st.user->subject && kv.second.name == game.name;
      });
      status = SavedGameStatus::Success;
    }
  }
  st.debug_log("delete " + game.name + ": " + std::string(to_string(*status)));
  st.deliver([callback = std::move(callback), s = *status] { callback(s); });
}

std::vector<SavedGameVersion> SavedGames::versions(const std::string& name) const {
  // No user, an invalid name and a game without a file all give an empty list. No fault is taken
  // here and the configuration is not consulted.
  if (!state_->user || !valid_saved_game_name(name)) return {};
  return load_versions(game_file(*state_, state_->user->subject, name));
}

}  // namespace gamesvc
