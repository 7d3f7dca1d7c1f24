#pragma once
// The client's state, shared with the callbacks it has handed to the dispatcher so that they
// stay safe to run after the client is gone.
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/gamesvc/achievements.hpp"
#include "platform/gamesvc/client.hpp"
#include "platform/gamesvc/id_token.hpp"
#include "platform/gamesvc/saved_games.hpp"

namespace gamesvc::detail {

struct OpenSnapshot {
  std::string subject;
  std::string name;
  std::int64_t version = 0;
  Bytes data;  // read at open time, so a handle reads one consistent version
};

struct State : std::enable_shared_from_this<State> {
  Environment env;
  Configuration config;
  Registration registration;
  bool debug = false;

  std::optional<Profile> user;
  std::optional<SignInOutcome> outcome;
#ifndef TAZO_GAMESVC_NO_SIGNER
  std::optional<TokenSigner> signer;
#endif
  std::optional<std::string> token;
  std::int64_t token_exp = 0;
  std::size_t pending = 0;

  // Remote mode: requests to the issuer whose answer has not come, and the token's refresh.
  std::size_t in_flight = 0;
  std::int64_t token_got = 0;
  bool refreshing = false;
  std::uint64_t generation = 0;  // moves on at every sign-in and sign-out
  std::int64_t next_refresh_try = 0;
  bool remote() const { return !env.issuer_url.empty(); }

  std::map<std::uint64_t, OpenSnapshot> snapshots;
  std::uint64_t next_handle = 1;
  std::map<SavedGameRequest, std::deque<Fault>> faults;

  bool definitions_read = false;
  std::optional<std::vector<AchievementDefinition>> definitions;
  int ui_shown = 0;

  std::filesystem::path root() const { return env.data_folder / "gamesvc"; }
  std::filesystem::path account_folder(const std::string& subject) const {
    return root() / "accounts" / subject;
  }
  std::int64_t now_seconds() const;

  void log(LogLevel level, const std::string& text) const;
  void debug_log(const std::string& text) const {
    if (debug) log(LogLevel::Debug, text);
  }
  // Hands `fn` to the dispatcher; it runs later and exactly once.
  void deliver(std::function<void()> fn);
  std::optional<Fault> take_fault(SavedGameRequest request);
  const std::vector<AchievementDefinition>* achievement_definitions();
};

}  // namespace gamesvc::detail
