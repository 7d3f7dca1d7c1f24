/*
 * Plays the client side for tests: it makes keys, signs tokens with them and exchanges HTTP/1.1
 * over IPv4 sockets. A token is header and claims, each base64url-encoded, joined by a dot and
 * signed in that form. The HTTP helpers share the same connect, send and read functions;
 * HttpClient keeps its connection between posts, while RawConnection exposes the bytes as they
 * are. Failures in setup or signing throw through Check, but a failed post comes back as an empty
 * result.
 */
#include "server/testkit/testkit.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tazo::server::testkit {

namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("testkit: ") + what);
}

std::string ToHex(const unsigned char* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 0xF]);
  }
  return out;
}

}  // namespace

// acc collects bits and each full group of six becomes a character; up to four bits wait for the
// next byte. For "M" (77) the loop emits 77 >> 2 = 19, T, and the two bits left are padded with
// zeros to 16, Q, giving "TQ". No = padding is written, as JWT requires.
std::string Base64Url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  return out;
}

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct SigningKey::Impl {
  EVP_PKEY* key = nullptr;
  ~Impl() { EVP_PKEY_free(key); }
};

// The moves and the destructor are defined after Impl is complete, which unique_ptr needs to
// delete it. A moved-from key holds no Impl and must not sign.
SigningKey::SigningKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;
SigningKey::~SigningKey() = default;

SigningKey SigningKey::Rsa(int bits) {
  auto impl = std::make_unique<Impl>();
  impl->key = EVP_RSA_gen(static_cast<unsigned int>(bits));
  Check(impl->key != nullptr, "RSA key generation failed");
  return SigningKey(std::move(impl));
}

SigningKey SigningKey::EcP256() {
  auto impl = std::make_unique<Impl>();
  impl->key = EVP_EC_gen("P-256");
  Check(impl->key != nullptr, "EC key generation failed");
  return SigningKey(std::move(impl));
}

std::string SigningKey::public_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  Check(bio != nullptr && PEM_write_bio_PUBKEY(bio, impl_->key) == 1, "PEM encoding failed");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return pem;
}

// The id is the first 8 bytes of the SHA-256 of the DER public key, as 16 hex digits, so one key
// gives the same id each time.
std::string SigningKey::kid() const {
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(impl_->key, &der);
  Check(len > 0, "DER encoding failed");
  unsigned char digest[32];
  unsigned int dlen = 0;
  EVP_Digest(der, static_cast<std::size_t>(len), digest, &dlen, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  return ToHex(digest, 8);
}

// The algorithm name picks digest, padding and output form, and must fit the key type. Names not
// listed here, such as HS256 or none, throw; MintToken deals with those two itself.
std::string SigningKey::sign(std::string_view data, std::string_view alg) const {
  const EVP_MD* md = nullptr;
  int padding = RSA_PKCS1_PADDING;
  bool ec = false;
  if (alg == "RS256" || alg == "PS256" || alg == "ES256") md = EVP_sha256();
  if (alg == "RS384" || alg == "PS384") md = EVP_sha384();
  if (alg == "RS512" || alg == "PS512") md = EVP_sha512();
  if (alg.substr(0, 2) == "PS") padding = RSA_PKCS1_PSS_PADDING;
  if (alg == "ES256") ec = true;
  Check(md != nullptr, "unsupported algorithm");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  Check(EVP_DigestSignInit(ctx, &pctx, md, nullptr, impl_->key) == 1, "sign init failed");
  if (!ec) {
    Check(EVP_PKEY_CTX_set_rsa_padding(pctx, padding) == 1, "padding");
    // JWS fixes the PSS salt at the digest's length, 32 bytes for PS256.
    if (padding == RSA_PKCS1_PSS_PADDING) EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
  }
  // The first call only asks for the largest possible size; a DER-encoded ECDSA signature can come
  // out shorter, hence the resize after the second.
  std::size_t n = 0;
  Check(
      EVP_DigestSign(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1,
      "sign size");
  std::string sig(n, '\0');
  Check(EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1,
        "sign failed");
  EVP_MD_CTX_free(ctx);
  sig.resize(n);
  if (ec) {
    // JWS wants r || s, 32 bytes each, not the DER sequence OpenSSL makes.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(sig.data());
    ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
    Check(es != nullptr, "ECDSA decode");
    std::string raw(64, '\0');
    // BN_bn2binpad fills up with leading zeros, so a number of 31 bytes still takes its 32 and s
    // starts at offset 32.
    BN_bn2binpad(ECDSA_SIG_get0_r(es), reinterpret_cast<unsigned char*>(raw.data()), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(es), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
    ECDSA_SIG_free(es);
    return raw;
  }
  return sig;
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[32];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

nlohmann::json IdTokenHeader(const std::string& kid, const std::string& alg) {
  return {{"alg", alg}, {"typ", "JWT"}, {"kid", kid}};
}

// The subject follows from the e-mail, so one address has the same subject in each token. With now
// 1000 and lifetime 3600 exp is 4600; a negative lifetime gives an expired token.
nlohmann::json IdTokenClaims(const std::string& email, std::int64_t now, const std::string& issuer,
                             const std::string& client_id, std::int64_t lifetime) {
  return {{"iss", issuer},          {"aud", client_id}, {"sub", "sub-" + email}, {"email", email},
          {"email_verified", true}, {"iat", now},       {"exp", now + lifetime}};
}

// Signs header and claims as they are given, wrong ones included, so a caller can mint tokens a
// verifier should refuse. The signature follows the header's alg; a missing or non-string alg is
// signed as RS256, and none leaves the part after the last dot empty. hmac_secret matters only for
// HS256.
std::string MintToken(const SigningKey& key, const nlohmann::json& header, const nlohmann::json& claims,
                      std::string_view hmac_secret) {
  std::string signing_input = Base64Url(header.dump()) + "." + Base64Url(claims.dump());
  std::string alg =
      header.contains("alg") && header["alg"].is_string() ? header["alg"].get<std::string>() : "RS256";
  std::string sig;
  if (alg == "none") {
    sig = "";
  } else if (alg == "HS256") {
    sig = HmacSha256(hmac_secret, signing_input);
  } else {
    sig = key.sign(signing_input, alg);
  }
  return signing_input + "." + Base64Url(sig);
}

// Takes the texts unparsed, so they may be invalid JSON or repeat a name; alg is therefore passed
// separately and need not match the header.
std::string MintTokenText(const SigningKey& key, const std::string& header_text,
                          const std::string& claims_text, const std::string& alg) {
  std::string signing_input = Base64Url(header_text) + "." + Base64Url(claims_text);
  return signing_input + "." + Base64Url(key.sign(signing_input, alg));
}

std::string MintIdToken(const SigningKey& key, const std::string& email, std::int64_t now) {
  return MintToken(key, IdTokenHeader(key.kid()), IdTokenClaims(email, now));
}

// Form encoding writes a space as + and other reserved bytes as %XX: the field a with value "b
// c&d" becomes a=b+c%26d.
std::string EncodeForm(const Fields& fields) {
  std::string out;
  auto encode = [&out](std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out.push_back(static_cast<char>(c));
      } else if (c == ' ') {
        out.push_back('+');
      } else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
      }
    }
  };
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out.push_back('&');
    encode(k);
    out.push_back('=');
    encode(v);
  }
  return out;
}

nlohmann::json HttpResult::json() const { return nlohmann::json::parse(body, nullptr, false); }

namespace {

struct Url {
  std::string host;
  std::uint16_t port = 80;
  std::string target = "/";
};

Url ParseUrl(const std::string& url) {
  constexpr std::string_view kScheme = "http://";
  Check(url.rfind(kScheme, 0) == 0, "only http:// URLs");
  std::string rest = url.substr(kScheme.size());
  Url u;
  auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  if (slash != std::string::npos) u.target = rest.substr(slash);
  auto colon = authority.rfind(':');
  u.host = authority.substr(0, colon);
  if (colon != std::string::npos) u.port = static_cast<std::uint16_t>(std::stoi(authority.substr(colon + 1)));
  return u;
}

// Takes IPv4 literals only and resolves no names. A refused or failed connect returns -1 for the
// caller to handle; bad addresses and a failed bind throw.
int Connect(const std::string& host, std::uint16_t port, const std::string& source = {}) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  Check(fd >= 0, "socket");
  if (!source.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    Check(inet_pton(AF_INET, source.c_str(), &local.sin_addr) == 1, "IPv4 source address expected");
    Check(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0, "bind to the source address");
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  Check(inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1, "IPv4 address expected");
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would by default
    // end the whole process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Index past the end of the head and the Content-Length, once the head is complete.
std::optional<std::pair<std::size_t, std::size_t>> HeadOf(const std::string& data) {
  // For "HTTP/1.1 200 OK", "Content-Length: 5" and the body hello the blank line is found at 34,
  // so the result is {38, 5} and the response is complete at 43 bytes.
  auto end = data.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  std::size_t length = 0;
  std::string head = data.substr(0, end);
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto pos = head.find("\r\ncontent-length:");
  // 17 is the length of the search text, whose leading line break keeps names that merely end in
  // content-length from matching. Without the header the length stays 0 and the head alone counts
  // as a response.
  if (pos != std::string::npos) length = std::stoul(head.substr(pos + 17));
  return std::make_pair(end + 4, length);
}

// Reads one response; returns "" when the connection failed before a full response.
std::string ReadResponse(int fd, std::chrono::milliseconds timeout, bool* closed) {
  std::string data;
  // One deadline covers the whole response, so a peer that trickles bytes cannot extend the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[8192];
  *closed = false;
  while (true) {
    if (auto head = HeadOf(data); head && data.size() >= head->first + head->second) return data;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // On timeout, as on a close, the bytes received so far are returned, so post and PostFormFrom
    // run HeadOf again to detect a partial response.
    if (left.count() <= 0) return data;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return data;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *closed = true;
      return data;
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

int StatusOf(std::string_view raw) {
  if (raw.size() < 12 || raw.substr(0, 5) != "HTTP/") return 0;
  auto sp = raw.find(' ');
  if (sp == std::string_view::npos || sp + 4 > raw.size()) return 0;
  return std::atoi(std::string(raw.substr(sp + 1, 3)).c_str());
}

struct HttpClient::Impl {
  Url url;
  int fd = -1;
  void drop() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

HttpClient::HttpClient(const std::string& url) : impl_(std::make_unique<Impl>()) {
  impl_->url = ParseUrl(url);
}
HttpClient::~HttpClient() { impl_->drop(); }

HttpResult HttpClient::post_form(const Fields& fields) { return post(EncodeForm(fields)); }

HttpResult HttpClient::post(std::string_view body, std::string_view content_type) {
  std::string request = "POST " + impl_->url.target + " HTTP/1.1\r\nHost: " + impl_->url.host + "\r\n" +
                        "Content-Type: " + std::string(content_type) + "\r\n" +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  // A kept-alive connection may have been closed by the server meanwhile: one fresh retry,
  // but only when nothing at all came back (the request was then never handled).
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool fresh = impl_->fd < 0;
    if (fresh) impl_->fd = Connect(impl_->url.host, impl_->url.port);
    if (impl_->fd < 0) return {};
    bool closed = false;
    std::string raw;
    if (SendAll(impl_->fd, request)) raw = ReadResponse(impl_->fd, std::chrono::seconds(30), &closed);
    auto head = HeadOf(raw);
    if (!head || raw.size() < head->first + head->second) {
      impl_->drop();
      // A reused connection that yielded no bytes gets the second attempt, now on a fresh one. A
      // partial response, or a failure on a fresh connection, gives an empty result.
      if (raw.empty() && !fresh) continue;
      return {};
    }
    HttpResult result{StatusOf(raw), raw.substr(head->first, head->second), raw.substr(0, head->first)};
    std::string lower = raw.substr(0, head->first);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (closed || lower.find("connection: close") != std::string::npos) impl_->drop();
    return result;
  }
  return {};
}

HttpResult PostForm(const std::string& url, const Fields& fields) {
  return HttpClient(url).post_form(fields);
}

HttpResult PostFormFrom(const std::string& url, const std::string& source, const Fields& fields) {
  Url u = ParseUrl(url);
  int fd = Connect(u.host, u.port, source);
  if (fd < 0) return {};
  std::string body = EncodeForm(fields);
  std::string request = "POST " + u.target + " HTTP/1.1\r\nHost: " + u.host +
                        "\r\nContent-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n" +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  bool closed = false;
  std::string raw;
  if (SendAll(fd, request)) raw = ReadResponse(fd, std::chrono::seconds(30), &closed);
  ::close(fd);
  auto head = HeadOf(raw);
  if (!head || raw.size() < head->first + head->second) return {};
  return HttpResult{StatusOf(raw), raw.substr(head->first, head->second), raw.substr(0, head->first)};
}

RawConnection::RawConnection(const std::string& host, std::uint16_t port, const std::string& source)
    : fd_(Connect(host, port, source)) {
  Check(fd_ >= 0, "connect failed");
}
RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) { return SendAll(fd_, bytes); }

// Bytes of a following response that arrived in the same read are returned too and will not be
// seen by the next call.
std::string RawConnection::read_response(std::chrono::milliseconds timeout) {
  bool closed = false;
  return ReadResponse(fd_, timeout, &closed);
}

// Discards what still arrives until the peer closes. A reset counts as closed too; false means the
// time ran out or poll failed.
bool RawConnection::wait_closed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  while (true) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

// Uploads head and then filler over and over, up to max_bytes in all, while reading, so a response
// sent in the middle of the upload is noticed. Returns as soon as the response is complete, or
// with what has arrived on timeout or close.
std::string RawConnection::stream(std::string_view head, std::string_view filler, std::size_t max_bytes,
                                  std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string pending(head), data;
  std::size_t sent = 0;
  bool sending = true;
  char buf[8192];
  while (true) {
    if (auto h = HeadOf(data); h && data.size() >= h->first + h->second) return data;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return data;
    if (sending && pending.size() < 65536 && !filler.empty()) {
      while (pending.size() < 65536) pending.append(filler);
    }
    // max_bytes counts the head too. Once sending stops, POLLOUT must leave the poll set, or a
    // writable socket would wake poll at once, over and over.
    if (sent >= max_bytes || pending.empty()) sending = false;
    pollfd p{fd_, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return data;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return data;
      data.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (p.revents & POLLOUT) {
      // With a limit of 100000 and 65536 already sent, at most 34464 bytes go out.
      std::size_t chunk = std::min(pending.size(), max_bytes - sent);
      ssize_t n = ::send(fd_, pending.data(), chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) {
        // The server may have answered before it stopped reading, so only sending ends and the
        // loop goes on to collect that answer.
        sending = false;
        continue;
      }
      sent += static_cast<std::size_t>(n);
      pending.erase(0, static_cast<std::size_t>(n));
    }
  }
}

}  // namespace tazo::server::testkit
