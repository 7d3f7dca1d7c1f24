/*
 * Keeps a list of pending unlocks in memory and mirrors it to a JSON file. The constructor loads
 * the file through ReadBounded and DecodeOutbox; from then on queries are answered from memory,
 * and an Add or Remove that changes the list rewrites the whole file through EncodeOutbox and
 * ReplaceDurably. CheckEntry applies the same limits to entries from the file and to those from
 * Add. File errors end in the log, not at the caller.
 */
#include "account/manager/unlock_outbox.hpp"

#include "platform/engine/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

namespace tazo {

namespace fs = std::filesystem;

namespace {

std::atomic<void (*)(const fs::path&)> g_before_replace{nullptr};

bool PlainText(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    // Where char is signed, a byte of 0x80 or above would be negative and so below 0x20; the cast
    // lets UTF-8 text such as 0xC3 0xA9 through.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

void CheckEntry(const PendingUnlock& e, std::size_t i) {
  // The index counts from 0, the message from 1. The player may be empty, as OutboxPlayer returns
  // it when no e-mail is set, but the marker may not; sizes are in bytes.
  const std::string where = "entry " + std::to_string(i + 1);
  if (e.player.size() > kOutboxMaxPlayerBytes || !PlainText(e.player))
    throw OutboxError(where + ": the player is not a plausible e-mail");
  if (e.marker.empty() || e.marker.size() > kOutboxMaxMarkerBytes || !PlainText(e.marker))
    throw OutboxError(where + ": the marker is not a plausible marker name");
}

std::string ErrnoText(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

// The file's bytes, at most the cap and one more; none when there is no file.
std::optional<std::string> ReadBounded(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting for a writer should the path be a FIFO; the fstat test
  // below then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // No file is no error: Load then starts with an empty list. Other failures to open throw a
    // plain runtime_error, so Load logs them and leaves the file where it is, whereas an
    // OutboxError has it set aside.
    if (errno == ENOENT) return std::nullopt;
    throw std::runtime_error(ErrnoText("cannot open", path));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw OutboxError("it is not a regular file");
  }
  std::string out;
  char buf[16384];
  // At exactly the cap of 1,048,576 bytes one more read tells whether the file ends there. With a
  // larger file the loop stops once out is past the cap, and DecodeOutbox then refuses it by its
  // size.
  while (out.size() <= kOutboxMaxFileBytes) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string error = ErrnoText("cannot read", path);
      ::close(fd);
      throw std::runtime_error(error);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

void WriteAll(int fd, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(ErrnoText("cannot write", path));
    // write may take only a part: if it takes 60 of 100 bytes, the loop goes on with the last 40.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A reader sees the old content or the new, never a mix, also after a kill or a power cut.
void ReplaceDurably(const fs::path& path, std::string_view content) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  // The temporary file lies in the target's folder because rename works only within one file
  // system. mkstemp overwrites the X's in pattern with the name it chose.
  std::string pattern = path.string() + ".tmp-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error(ErrnoText("cannot create a temporary file beside", path));
  const fs::path temp = pattern;
  try {
    if (::fchmod(fd, 0600) != 0) throw std::runtime_error(ErrnoText("cannot set the mode of", temp));
    WriteAll(fd, content, temp);
    // The data must be on disk before the rename; otherwise a power cut could leave the final name
    // on a file with missing content.
    if (::fsync(fd) != 0) throw std::runtime_error(ErrnoText("cannot sync", temp));
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    throw std::runtime_error(ErrnoText("cannot close", temp));
  }
  if (auto hook = g_before_replace.load()) hook(path);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string error = ErrnoText("cannot replace", path);
    ::unlink(temp.c_str());
    throw std::runtime_error(error);
  }
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // Syncing the folder makes the rename itself last. A failure here is ignored, since the new file
  // is already in place.
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// Moves a damaged file out of the way under a name no earlier damaged file holds.
fs::path SetAside(const fs::path& path) {
  std::error_code ec;
  // Tries .damaged, then .damaged.1, .damaged.2 and so on. An empty result tells Load that the
  // rename failed.
  fs::path aside = path.string() + ".damaged";
  for (int i = 1; i < 100 && fs::exists(aside, ec); ++i)
    aside = path.string() + ".damaged." + std::to_string(i);
  fs::rename(path, aside, ec);
  if (ec) return {};
  return aside;
}

}  // namespace

std::string EncodeOutbox(const std::vector<PendingUnlock>& entries) {
  // Made an array outright: with no entries a default json value would be written as null, which
  // DecodeOutbox refuses for want of a list.
  nlohmann::json pending = nlohmann::json::array();
  for (const auto& e : entries) pending.push_back({{"player", e.player}, {"marker", e.marker}});
  return nlohmann::json{{"version", 1}, {"pending", std::move(pending)}}.dump(1) + "\n";
}

std::vector<PendingUnlock> DecodeOutbox(std::string_view text) {
  if (text.size() > kOutboxMaxFileBytes)
    throw OutboxError("it is larger than " + std::to_string(kOutboxMaxFileBytes) + " bytes");
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) throw OutboxError("it is not valid JSON");
  if (!doc.is_object()) throw OutboxError("it is not a JSON object");
  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_number_integer() || version->get<std::int64_t>() != 1)
    throw OutboxError("its version is not 1");
  const auto pending = doc.find("pending");
  if (pending == doc.end() || !pending->is_array()) throw OutboxError("it has no pending list");
  if (pending->size() > kOutboxMaxEntries)
    throw OutboxError("it lists more than " + std::to_string(kOutboxMaxEntries) + " unlocks");
  std::vector<PendingUnlock> out;
  for (std::size_t i = 0; i < pending->size(); ++i) {
    const nlohmann::json& item = (*pending)[i];
    const std::string where = "entry " + std::to_string(i + 1);
    if (!item.is_object()) throw OutboxError(where + ": not an object");
    const auto player = item.find("player");
    const auto marker = item.find("marker");
    if (player == item.end() || !player->is_string()) throw OutboxError(where + ": no player");
    if (marker == item.end() || !marker->is_string()) throw OutboxError(where + ": no marker");
    PendingUnlock e{player->get<std::string>(), marker->get<std::string>()};
    CheckEntry(e, i);
    // Duplicates are dropped here and refused in Add, which is why Remove can stop at its first
    // match.
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(std::move(e));
  }
  return out;
}

UnlockOutbox::UnlockOutbox(fs::path file) : file_(std::move(file)) { Load(); }

fs::path UnlockOutbox::FileIn(const fs::path& data_folder) { return data_folder / "unlock-outbox.json"; }

void UnlockOutbox::Load() {
  if (file_.empty()) return;
  try {
    const auto text = ReadBounded(file_);
    if (!text) return;
    // Assigned only after the whole text has passed, so one bad entry leaves the list empty, not
    // half filled.
    entries_ = DecodeOutbox(*text);
  } catch (const OutboxError& e) {
    // Kept aside rather than overwritten: the unlocks in it are not lost silently.
    const fs::path aside = SetAside(file_);
    engine::log_error(
        "Unlock outbox " + file_.string() + " is damaged (" + e.what() + "); " +
        (aside.empty() ? std::string("it could not be set aside") : "set aside as " + aside.string()) +
        "; starting with no pending unlocks");
  } catch (const std::exception& e) {
    engine::log_error(std::string("Unlock outbox not read: ") + e.what());
  }
}

void UnlockOutbox::Save() const {
  if (file_.empty()) return;
  try {
    // The catch also takes the json error that dump throws for text that is not valid UTF-8.
    ReplaceDurably(file_, EncodeOutbox(entries_));
  } catch (const std::exception& e) {
    engine::log_error(std::string("Unlock outbox not saved: ") + e.what());
  }
}

// Returns copies, so GetUnlockedMarker can call Remove while it walks the result.
std::vector<std::string> UnlockOutbox::Pending(const std::string& player) const {
  std::vector<std::string> out;
  for (const auto& e : entries_)
    if (e.player == player) out.push_back(e.marker);
  return out;
}

bool UnlockOutbox::Contains(const std::string& player, const std::string& marker) const {
  return std::find(entries_.begin(), entries_.end(), PendingUnlock{player, marker}) != entries_.end();
}

bool UnlockOutbox::Add(const std::string& player, const std::string& marker) {
  PendingUnlock e{player, marker};
  if (std::find(entries_.begin(), entries_.end(), e) != entries_.end()) return false;
  try {
    // The size is the index the new entry would get: with 3 held, a refusal speaks of entry 4.
    CheckEntry(e, entries_.size());
  } catch (const OutboxError& error) {
    engine::log_error(std::string("Unlock outbox: not kept, ") + error.what());
    return false;
  }
  if (entries_.size() >= kOutboxMaxEntries) {
    engine::log_error("Unlock outbox is full; " + marker + " is not kept");
    return false;
  }
  entries_.push_back(std::move(e));
  Save();
  return true;
}

bool UnlockOutbox::Remove(const std::string& player, const std::string& marker) {
  auto it = std::find(entries_.begin(), entries_.end(), PendingUnlock{player, marker});
  if (it == entries_.end()) return false;
  entries_.erase(it);
  Save();
  return true;
}

namespace detail {
void SetOutboxBeforeReplaceHook(void (*hook)(const fs::path& target)) { g_before_replace = hook; }
}  // namespace detail

}  // namespace tazo
