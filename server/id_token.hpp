#pragma once
// Verification of the games-services ID token: a JWT in compact form signed with RS256.
// The algorithm is pinned (the header's "alg" is checked, never obeyed) and the key is
// chosen by "kid" among the configured public keys.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tazo::server {

// The configured public keys, each under its kid: the first 16 lowercase hex digits of the
// SHA-256 of the key's DER SubjectPublicKeyInfo.
class KeyRing {
 public:
  KeyRing();
  ~KeyRing();
  KeyRing(KeyRing&&) noexcept;
  KeyRing& operator=(KeyRing&&) noexcept;

  // Adds an RSA public key of at least 2048 bits from PEM ("PUBLIC KEY") text and returns
  // its kid. Throws std::runtime_error naming `source` if the text is not such a key.
  std::string add_pem(std::string_view pem, std::string_view source = "key");
  std::string add_file(const std::string& path);

  bool empty() const;
  std::size_t size() const;

  struct Entry;
  const Entry* find(std::string_view kid) const;

 private:
  std::vector<std::unique_ptr<Entry>> entries_;
};

// The kid of a PEM public key, as the issuer computes it.
std::string KeyIdOfPem(std::string_view pem);

struct TokenPolicy {
  std::string issuer;
  std::string client_id;
  std::int64_t clock_skew_seconds = 60;
  std::size_t max_token_bytes = 8192;
};

// Why a token was refused. Only the kind is ever logged, never the token.
enum class TokenFault {
  kNone,
  kOversized,
  kMalformed,   // not three base64url segments of JSON objects
  kBadHeader,   // wrong "typ", "crit" present, or "kid" missing
  kAlgorithm,   // "alg" other than RS256
  kUnknownKey,  // no configured key has this kid
  kSignature,
  kBadClaims,  // a claim missing or of the wrong type
  kIssuer,
  kAudience,
  kExpired,
  kNotYetValid,      // "iat" (or "nbf") in the future beyond the skew
  kEmailUnverified,  // "email_verified" is not true
};

const char* ToString(TokenFault fault);

struct IdTokenClaims {
  std::string subject;
  std::string email;
  std::int64_t issued_at = 0;
  std::int64_t expires_at = 0;
};

struct TokenCheck {
  TokenFault fault = TokenFault::kNone;
  IdTokenClaims claims;  // filled when fault == kNone
  bool ok() const { return fault == TokenFault::kNone; }
};

TokenCheck VerifyIdToken(std::string_view token, const KeyRing& keys, const TokenPolicy& policy,
                         std::int64_t now_seconds);

}  // namespace tazo::server
