/*
 * Reads whole files, installs new ones through a synced temporary file, and converts bytes to and
 * from base64. Both writers start in write_temporary, which creates the parent folder and leaves a
 * finished file beside the target. One then renames it over the target, while the other links it
 * so that an existing target wins. Each syncs the folder last, once the new name is in place. The
 * encoders share one loop and, with the decoder, one alphabet table.
 */
#include "platform/gamesvc/detail/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/gamesvc/error.hpp"

namespace gamesvc::detail {
namespace fs = std::filesystem;

namespace {

std::atomic<void (*)(const fs::path&)> g_before_replace{nullptr};

// Reads errno as it runs, so the failing call's value must still be there; the writers save it
// around their unlink calls for this reason.
[[noreturn]] void fail(const std::string& what, const fs::path& path) {
  throw Error(what + " " + path.string() + ": " + std::strerror(errno));
}

// write() may take fewer bytes than asked: if it takes 4 of 10, p moves on by 4 and the loop
// offers the remaining 6.
void write_all(int fd, std::string_view content, const fs::path& path) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // The signal came before any byte was taken, so the same range is offered again.
      if (errno == EINTR) continue;
      fail("cannot write", path);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void fsync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the data is safe; only the rename's durability is weaker
  ::fsync(fd);
  ::close(fd);
}

// Writes a complete, synced temporary file beside `path` and returns its name.
fs::path write_temporary(const fs::path& path, std::string_view content, mode_t mode) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw Error("cannot create folder " + path.parent_path().string() + ": " + ec.message());
  // The temporary file shares the target's folder because rename and link cannot cross file
  // systems. mkstemp overwrites the six X's in place, so pattern then holds the real name.
  std::string pattern = path.string() + ".tmp-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) fail("cannot create a temporary file for", path);
  const fs::path temp = pattern;
  try {
    // mkstemp opens the file as 0600; fchmod sets the exact mode, which the umask does not reduce.
    if (::fchmod(fd, mode) != 0) fail("cannot set the mode of", temp);
    write_all(fd, content, temp);
    // Without this sync before the rename, a power loss could leave the target's name on
    // incomplete content.
    if (::fsync(fd) != 0) fail("cannot sync", temp);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    fail("cannot close", temp);
  }
  return temp;
}

}  // namespace

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    fail("cannot open", path);
  }
  std::ostringstream out;
  // An empty file inserts nothing and sets failbit on out only; the result is an empty string,
  // distinct from none.
  out << in.rdbuf();
  if (in.bad()) fail("cannot read", path);
  return std::move(out).str();
}

void write_file_atomic(const fs::path& path, std::string_view content, mode_t mode) {
  const fs::path temp = write_temporary(path, content, mode);
  if (auto hook = g_before_replace.load()) hook(path);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // unlink may change errno, and the message must give the reason the rename failed.
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    fail("cannot replace", path);
  }
  fsync_folder(path.parent_path());
}

bool create_file_exclusive(const fs::path& path, std::string_view content, mode_t mode) {
  const fs::path temp = write_temporary(path, content, mode);
  // link() fails when the target exists, so two first runs cannot both install their file.
  const int rc = ::link(temp.c_str(), path.c_str());
  const int saved = errno;
  ::unlink(temp.c_str());
  if (rc != 0) {
    if (saved == EEXIST) return false;
    errno = saved;
    fail("cannot create", path);
  }
  fsync_folder(path.parent_path());
  return true;
}

void set_before_replace_hook(void (*hook)(const fs::path& target)) { g_before_replace = hook; }

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encode(const std::uint8_t* data, std::size_t size, bool url) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t b0 = data[i];
    const std::uint32_t b1 = i + 1 < size ? data[i + 1] : 0;
    const std::uint32_t b2 = i + 2 < size ? data[i + 2] : 0;
    const std::uint32_t v = (b0 << 16) | (b1 << 8) | b2;
    // A group of n bytes yields n + 1 characters. The single byte 0x4D gives v = 0x4D0000, then
    // indexes 19 and 16, so "TQ", and "==" fills the group unless url is set.
    const std::size_t n = std::min<std::size_t>(3, size - i);
    for (std::size_t k = 0; k < n + 1; ++k) {
      char c = kAlphabet[(v >> (18 - 6 * k)) & 0x3F];
      if (url && c == '+') c = '-';
      if (url && c == '/') c = '_';
      out.push_back(c);
    }
    if (!url)
      for (std::size_t k = n + 1; k < 4; ++k) out.push_back('=');
  }
  return out;
}
}  // namespace

std::string base64_encode(const std::uint8_t* data, std::size_t size) { return encode(data, size, false); }

std::string base64url_encode(const std::uint8_t* data, std::size_t size) { return encode(data, size, true); }

std::string base64url_encode(std::string_view text) {
  return encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), true);
}

std::vector<std::uint8_t> base64_decode(std::string_view text) {
  std::array<int, 256> value{};
  value.fill(-1);
  for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = i;
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One leftover character carries 6 bits, too few for a byte; two or three leftover characters
  // give one or two bytes.
  if (text.size() % 4 == 1) throw Error("base64 text has a bad length");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value[static_cast<unsigned char>(c)];
    if (v < 0) throw Error("base64 text holds a character outside the alphabet");
    // Old bits shift out of the top harmlessly, as at most 12 are pending. For "TQ", acc is 19 *
    // 64 + 16 = 1232 with 12 bits; shifting right by 4 gives 0x4D, and the last 4 bits are
    // dropped.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace gamesvc::detail
