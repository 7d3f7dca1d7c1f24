#pragma once
// The unlocks of scanned medallions that the game server has not acknowledged yet. They are
// kept in a file of the data folder, replaced atomically on every change (temporary file,
// fsync, rename), so that a failed request, a crash or a kill of the app loses none of them;
// after the next successful log-in they are sent again.
//
// File (<data>/unlock-outbox.json, mode 0600):
//   {"version":1,"pending":[{"player":"<e-mail>","marker":"<marker name>"},...]}
// A file that cannot be read as that is set aside as <file>.damaged and the outbox starts empty.
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tazo {

struct PendingUnlock {
  std::string player;  // the e-mail the game server knows the player by
  std::string marker;  // the full marker name
  bool operator==(const PendingUnlock&) const = default;
};

class OutboxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kOutboxMaxFileBytes = std::size_t{1} << 20;
inline constexpr std::size_t kOutboxMaxEntries = 10'000;
inline constexpr std::size_t kOutboxMaxPlayerBytes = 320;
inline constexpr std::size_t kOutboxMaxMarkerBytes = 256;

// The file's text and its reading. Decode throws OutboxError saying what is wrong, never
// quoting the text; entries that are listed twice are kept once.
std::string EncodeOutbox(const std::vector<PendingUnlock>& entries);
std::vector<PendingUnlock> DecodeOutbox(std::string_view text);

class UnlockOutbox {
 public:
  // Loads the file; an empty path keeps the outbox in memory only.
  explicit UnlockOutbox(std::filesystem::path file);
  static std::filesystem::path FileIn(const std::filesystem::path& data_folder);

  const std::filesystem::path& file() const { return file_; }
  const std::vector<PendingUnlock>& entries() const { return entries_; }
  // The player's pending markers, in the order they were added.
  std::vector<std::string> Pending(const std::string& player) const;
  bool Contains(const std::string& player, const std::string& marker) const;
  // Each change is written before it returns; a write that fails is logged and the change
  // kept in memory. Add is false when the unlock is pending already or the outbox is full.
  bool Add(const std::string& player, const std::string& marker);
  bool Remove(const std::string& player, const std::string& marker);

 private:
  void Load();
  void Save() const;

  std::filesystem::path file_;
  std::vector<PendingUnlock> entries_;
};

namespace detail {
// Called when the new file is complete and synced, just before it replaces the old one; tests
// stop a writer there. Empty by default.
void SetOutboxBeforeReplaceHook(void (*hook)(const std::filesystem::path& target));
}  // namespace detail

}  // namespace tazo
