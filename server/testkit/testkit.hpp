#pragma once
// Test support for the game server: signing keys generated at run time, ID token minting
// (including deliberately broken tokens), and small blocking HTTP clients.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tazo::server::testkit {

std::string Base64Url(std::string_view bytes);
std::int64_t NowSeconds();

// A private key made fresh for a test run.
class SigningKey {
 public:
  static SigningKey Rsa(int bits = 2048);
  static SigningKey EcP256();
  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;
  ~SigningKey();

  std::string public_pem() const;  // "PUBLIC KEY"
  // First 16 hex digits of SHA-256 over the DER SubjectPublicKeyInfo.
  std::string kid() const;
  // Signs with the JWS algorithm named: RS256/384/512, PS256/384/512 (RSA keys), ES256 (EC).
  std::string sign(std::string_view data, std::string_view alg) const;

 private:
  struct Impl;
  explicit SigningKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

std::string HmacSha256(std::string_view key, std::string_view data);

nlohmann::json IdTokenHeader(const std::string& kid, const std::string& alg = "RS256");
nlohmann::json IdTokenClaims(const std::string& email, std::int64_t now,
                             const std::string& issuer = "tazo-gamesvc",
                             const std::string& client_id = "tazo-app", std::int64_t lifetime = 3600);

// Serialises header and claims as given and signs them by the header's "alg" ("none":
// empty signature; "HS256": HMAC with `hmac_secret`).
std::string MintToken(const SigningKey& key, const nlohmann::json& header, const nlohmann::json& claims,
                      std::string_view hmac_secret = {});
// The same with the header and claims texts taken verbatim (for duplicate members and the like).
std::string MintTokenText(const SigningKey& key, const std::string& header_text,
                          const std::string& claims_text, const std::string& alg = "RS256");
// A valid token of the agreed form.
std::string MintIdToken(const SigningKey& key, const std::string& email, std::int64_t now = NowSeconds());

using Fields = std::vector<std::pair<std::string, std::string>>;
std::string EncodeForm(const Fields& fields);

struct HttpResult {
  int status = 0;  // 0: no answer
  std::string body;
  std::string head;  // status line and headers
  nlohmann::json json() const;  // discarded value if the body is not JSON
};

// One keep-alive connection to "http://HOST:PORT/PATH"; reconnects when the server closed it.
class HttpClient {
 public:
  explicit HttpClient(const std::string& url);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResult post_form(const Fields& fields);
  HttpResult post(std::string_view body, std::string_view content_type = "application/x-www-form-urlencoded");

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

HttpResult PostForm(const std::string& url, const Fields& fields);
// The same on a connection from the local IPv4 address `source` (any of 127.0.0.0/8).
HttpResult PostFormFrom(const std::string& url, const std::string& source, const Fields& fields);

// A plain TCP connection for sending hand-made bytes.
class RawConnection {
 public:
  // `source`: the local IPv4 address to connect from (any of 127.0.0.0/8 works on loopback).
  RawConnection(const std::string& host, std::uint16_t port, const std::string& source = {});
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool send(std::string_view bytes);  // false once the peer has closed or reset
  // Reads until the peer closes, `timeout` passes, or a full HTTP response head plus
  // Content-Length bytes have arrived. Returns what was read.
  std::string read_response(std::chrono::milliseconds timeout);
  // True when the peer closes (or resets) the connection within `timeout`.
  bool wait_closed(std::chrono::milliseconds timeout);
  // Sends `head`, then `filler` over and over, reading as it goes, until a whole response has
  // arrived, the peer closes, `max_bytes` are sent or `timeout` passes. Returns what was read.
  std::string stream(std::string_view head, std::string_view filler, std::size_t max_bytes,
                     std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
};

// The status code of a raw HTTP response, or 0.
int StatusOf(std::string_view raw_response);

}  // namespace tazo::server::testkit
