/*
 * Turns a request path into an open file plus what its response headers need. StaticFiles::find
 * checks the path's text segment by segment, resolves links and confirms the result lies under the
 * root, opens the file, and then picks between it and its gzip sibling. Size and ETag come from
 * the opened descriptor, so they describe the file that is sent. AcceptsGzip and EtagMatches read
 * request headers and are separate from find: the caller passes in whether gzip is acceptable.
 * After construction the only state is the canonical root, which find does not change.
 */
#include "server/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace tazo::server {

namespace fs = std::filesystem;

namespace {

// Refusing a leading dot rules out "." and ".." along with hidden files. "%" is not in the allowed
// set, so an escaped path is refused rather than decoded.
bool PlainSegment(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.size() > 255) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool EndsWith(std::string_view s, std::string_view end) {
  // The size test must come first, or the unsigned subtraction would wrap around for a short `s`.
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, so the result does not depend on the locale.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The weight of one Accept-Encoding element's parameters: 1 without "q", 0 for a malformed
// one (identity, which every client takes, is the safe answer to a garbled header).
bool PositiveWeight(std::string_view params) {
  // Walks the parameters separated by ";" and lets the first "q" decide; others are skipped.
  // "q=0.5" gives true, "q=0.000" gives false, and "level=1" alone gives true because no weight
  // was named.
  while (!params.empty()) {
    const std::size_t semi = params.find(';');
    const std::string_view param = Trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos || !EqualNoCase(Trim(param.substr(0, eq)), "q")) continue;
    const std::string_view q = Trim(param.substr(eq + 1));
    // "0" or "1", then at most three decimals.
    if (q.empty() || q.size() > 5 || (q[0] != '0' && q[0] != '1')) return false;
    // Refuses a second character other than a dot, as in "01", and a dot with nothing after it, as
    // in "0.".
    if (q.size() > 1 && (q[1] != '.' || q.size() == 2)) return false;
    bool nonzero = q[0] == '1';
    for (std::size_t i = 2; i < q.size(); ++i) {
      if (q[i] < '0' || q[i] > '9') return false;
      nonzero = nonzero || q[i] != '0';
    }
    return nonzero;
  }
  return true;
}

struct Opened {
  OpenFile file;
  struct stat info {};
};

// Opens a regular file of at most the size limit.
std::optional<Opened> OpenRegular(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // OpenFile takes the descriptor at once, so the early return below closes it. Checking with
  // fstat rather than by path ties type and size to this very file, even if the name is replaced
  // meanwhile.
  Opened out{OpenFile(fd), {}};
  if (::fstat(fd, &out.info) != 0 || !S_ISREG(out.info.st_mode) || out.info.st_size < 0 ||
      static_cast<std::uint64_t>(out.info.st_size) > StaticFiles::kMaxFileBytes)
    return std::nullopt;
  return out;
}

// Whole nanoseconds in one number, so that two times can be compared directly: 2 s and 5 ns become
// 2000000005.
std::int64_t ModifiedNs(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// Changes whenever the file is rewritten: its size and time of modification.
std::string EtagOf(const struct stat& info, bool gzip) {
  char text[64];
  // Size and time in hex: 255 bytes modified at 16 ns give "ff-10", and the gzip form of such a
  // file "ff-10-gz". The suffix keeps the two forms' tags apart even when size and time agree.
  std::snprintf(text, sizeof text, "\"%llx-%llx%s\"", static_cast<unsigned long long>(info.st_size),
                static_cast<unsigned long long>(ModifiedNs(info)), gzip ? "-gz" : "");
  return text;
}

}  // namespace

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  // Without this test, moving a file onto itself would close its own descriptor. The source is set
  // to -1 afterwards so that only one object closes it.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

// One system call may return less than asked, so this loops until `n` bytes or the end: a request
// for 10 may arrive as 6 and then 4. A call broken off by a signal is repeated. An error gives -1
// even after some bytes were read, and their count is lost.
long OpenFile::read(char* into, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd_, into + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<long>(got);
}

bool AcceptsGzip(std::string_view accept_encoding) {
  // `named` records that gzip was mentioned at all, apart from whether it was accepted, because an
  // explicit refusal must win over "*".
  bool named = false, gzip = false, star = false;
  std::string_view rest = accept_encoding;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view element = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::size_t semi = element.find(';');
    const std::string_view coding = Trim(element.substr(0, semi));
    const std::string_view params =
        semi == std::string_view::npos ? std::string_view() : element.substr(semi + 1);
    if (EqualNoCase(coding, "gzip") || EqualNoCase(coding, "x-gzip")) {
      named = true;
      gzip = gzip || PositiveWeight(params);
    } else if (coding == "*") {
      star = PositiveWeight(params);
    }
  }
  // "gzip;q=0, *" gives false since gzip is named and refused; "*;q=0.5" gives true; an empty
  // header gives false.
  return named ? gzip : star;
}

bool EtagMatches(std::string_view if_none_match, std::string_view etag) {
  std::string_view rest = Trim(if_none_match);
  if (rest == "*") return true;
  // Each round skips separators, drops a "W/" prefix and compares one quoted tag. For W/"a", "b"
  // against "b", the first round compares "a" and moves past it, and the second matches. Anything
  // that is not a quoted tag ends the search with false.
  while (true) {
    while (!rest.empty() && (rest.front() == ',' || rest.front() == ' ' || rest.front() == '\t'))
      rest.remove_prefix(1);
    if (rest.empty()) return false;
    if (rest.substr(0, 2) == "W/") rest.remove_prefix(2);
    if (rest.empty() || rest.front() != '"') return false;
    // The closing quote marks the end of a tag, not the next comma, because a tag may itself
    // contain commas.
    const std::size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return false;
    if (rest.substr(0, close + 1) == etag) return true;
    rest.remove_prefix(close + 1);
  }
}

std::string_view ContentTypeFor(std::string_view name) {
  struct Type {
    std::string_view ending, type;
  };
  // Endings are matched with their case, so "A.PNG" falls through to the generic type. The
  // returned views point at literals and stay valid.
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".json", "application/json"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".ico", "image/x-icon"},
  };
  for (const auto& t : kTypes)
    if (EndsWith(name, t.ending)) return t.type;
  return "application/octet-stream";
}

StaticFiles::StaticFiles(const std::string& root) {
  std::error_code ec;
  // Resolving links in the root here is what lets inside() compare it with other canonical paths
  // as plain text.
  fs::path canonical = fs::canonical(root, ec);
  if (ec || !fs::is_directory(canonical, ec)) throw std::runtime_error("web root " + root + ": not a folder");
  root_ = canonical.string();
}

std::string StaticFiles::inside(const std::string& relative) const {
  // Links inside the folder may point anywhere: where the file really is decides.
  std::error_code ec;
  // canonical() fails for a path that does not exist, so a missing file ends here with an empty
  // result.
  const fs::path file = fs::canonical(fs::path(root_) / relative, ec);
  if (ec) return {};
  std::string real = file.string();
  // The character after the root must be "/": with root /srv/web, the file /srv/web-old/a shares
  // the prefix but has "-" there. The size test comes first so that this index is valid, and it
  // also refuses the root itself.
  if (real.size() <= root_.size() || real.compare(0, root_.size(), root_) != 0 || real[root_.size()] != '/')
    return {};
  return real;
}

std::optional<StaticFile> StaticFiles::find(std::string_view path, bool accepts_gzip) const {
  if (path.empty() || path.front() != '/' || path.size() > 1024) return std::nullopt;
  std::string relative = path == "/" ? std::string("index.html") : std::string(path.substr(1));
  std::string_view rest = relative;
  // "/a//b" fails on its empty middle segment. After "/a/" the remainder is empty, which would end
  // the loop as if all were well, so that case is refused inside it.
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    if (!PlainSegment(rest.substr(0, slash))) return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
    if (rest.empty()) return std::nullopt;  // a trailing slash names no file
  }
  const std::string real = inside(relative);
  if (real.empty()) return std::nullopt;
  // The plain file must exist and open even when the gzip form will be sent; a lone ".gz" is not
  // served under the shorter name.
  std::optional<Opened> plain = OpenRegular(real);
  if (!plain) return std::nullopt;

  StaticFile out;
  // The type follows the requested name, not the name of a link's target.
  out.content_type = std::string(ContentTypeFor(relative));
  // The sibling of the name asked for, checked as that name is; one older than the file was
  // left by an earlier build and is not its gzip form.
  std::optional<Opened> packed;
  // Looked up even when the client does not take gzip, so that has_gzip comes out the same for
  // both kinds of client.
  if (const std::string real_gz = inside(relative + ".gz"); !real_gz.empty()) packed = OpenRegular(real_gz);
  // Equal times are accepted; only a strictly older sibling is dropped, and the reset closes it.
  if (packed && ModifiedNs(packed->info) < ModifiedNs(plain->info)) packed.reset();
  out.has_gzip = packed.has_value();
  Opened& sent = accepts_gzip && packed ? *packed : *plain;
  out.gzip = accepts_gzip && packed;
  out.size = static_cast<std::uint64_t>(sent.info.st_size);
  out.etag = EtagOf(sent.info, out.gzip);
  // Only the chosen file is moved out; the other one is closed when this method returns.
  out.file = std::move(sent.file);
  return out;
}

}  // namespace tazo::server
