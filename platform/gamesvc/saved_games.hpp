#pragma once
// Saved games of the signed-in account: one file per game, holding its last versions. A
// commit rewrites the file atomically, so a crash leaves the previous version readable.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gamesvc {
namespace detail {
struct State;
}

using Bytes = std::vector<std::uint8_t>;

enum class SavedGameStatus {
  Success,
  Timeout,
  InternalError,
  AuthenticationError,  // nobody signed in, or the game belongs to another account
  BadInput,             // bad name, closed or unknown handle, data or description too large
  NetworkError,         // the network is down and the request needs it
};
std::string_view to_string(SavedGameStatus status);

enum class ReadSource { NetworkOnly, CacheOrNetwork };
enum class ConflictResolution { MostRecentlySaved };

// Faults that a test can have the next request of a kind end with. Nothing is written when
// a request fails.
enum class Fault { Timeout, InternalError, NetworkDown, BadInput, AuthenticationError };
enum class SavedGameRequest { Open, Commit, Read, Delete };

// The handle of an opened saved game and its metadata at that moment. A commit closes it.
struct SavedGame {
  std::string name;
  std::string description;
  std::int64_t version = 0;      // 0 while nothing was ever committed
  std::int64_t saved_at_ms = 0;  // Unix milliseconds of that version
  bool is_open = false;
  std::uint64_t handle = 0;
};

class MetadataUpdate {
 public:
  class Builder {
   public:
    Builder& with_description(std::string description);
    MetadataUpdate build() const;

   private:
    std::optional<std::string> description_;
  };
  const std::optional<std::string>& description() const { return description_; }

 private:
  std::optional<std::string> description_;  // none: keep the description as it is
};

struct SavedGameVersion {
  std::int64_t version = 0;
  std::int64_t base_version = 0;  // the version that the committing handle had opened
  std::int64_t saved_at_ms = 0;
  std::string description;
  Bytes data;
};

inline constexpr std::size_t kMaxSavedGameBytes = 3 * 1024 * 1024;
inline constexpr std::size_t kMaxDescriptionLength = 1024;
inline constexpr std::size_t kKeptVersions = 5;

using OpenCallback = std::function<void(SavedGameStatus, SavedGame)>;
using ReadCallback = std::function<void(SavedGameStatus, Bytes)>;
using DeleteCallback = std::function<void(SavedGameStatus)>;

class SavedGames {
 public:
  explicit SavedGames(std::shared_ptr<detail::State> state);

  // Opens `name` (made when it does not exist); the handle reads the version that the
  // conflict rule picks.
  void open(const std::string& name, ReadSource source, ConflictResolution resolution, OpenCallback callback);
  // Writes a new version and closes `game`; the callback gets the new metadata.
  void commit(const SavedGame& game, const MetadataUpdate& update, const Bytes& data, OpenCallback callback);
  // The bytes of the version that `game` opened; empty for a game never committed.
  void read(const SavedGame& game, ReadCallback callback);
  // Deletes every version of `game`'s saved game.
  void remove(const SavedGame& game, DeleteCallback callback);

  void inject_fault(SavedGameRequest request, Fault fault);

  // The stored versions of the signed-in account's game, oldest first; for tools and tests.
  // Throws gamesvc::Error for a damaged file.
  std::vector<SavedGameVersion> versions(const std::string& name) const;

 private:
  std::shared_ptr<detail::State> state_;
};

// The versions held in one saved-game file's text. Throws gamesvc::Error naming `source` and
// the version at fault; never quotes the file's content.
std::vector<SavedGameVersion> parse_saved_game_file(std::string_view text, std::string_view source);

// A valid name: 1 to 100 characters of A-Z a-z 0-9 - . _ ~
bool valid_saved_game_name(std::string_view name);

}  // namespace gamesvc
