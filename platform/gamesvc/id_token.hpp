#pragma once
// ID tokens: compact JWTs signed RS256 with the layer's own key pair. The key pair is made
// on first use in <data>/gamesvc/ and never leaves the machine except as the public key file,
// which the game server is pointed at to verify the tokens.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace gamesvc {

struct TokenClaims {
  std::string iss;
  std::string aud;
  std::string sub;
  std::optional<std::string> email;  // left out of the token when none
  std::int64_t iat = 0;
  std::int64_t exp = 0;
};

// <data>/gamesvc/private-key.pem (mode 0600) and <data>/gamesvc/public-key.pem.
std::filesystem::path private_key_path(const std::filesystem::path& data_folder);
std::filesystem::path public_key_path(const std::filesystem::path& data_folder);

class TokenSigner {
 public:
  // Loads the key pair of `data_folder`, or generates an RSA 2048 pair there when there is
  // none. The public key file is rewritten when it is missing or does not match the private
  // key. Throws gamesvc::Error.
  static TokenSigner load_or_create(const std::filesystem::path& data_folder);
  // The same with the two files named: the private one is made with mode 0600.
  static TokenSigner load_or_create(const std::filesystem::path& private_file,
                                    const std::filesystem::path& public_file);

  TokenSigner(TokenSigner&&) noexcept;
  TokenSigner& operator=(TokenSigner&&) noexcept;
  ~TokenSigner();

  // First 16 lowercase hex digits of SHA-256 over the DER SubjectPublicKeyInfo.
  const std::string& kid() const;
  const std::filesystem::path& public_key_file() const;
  std::string public_key_pem() const;  // "PUBLIC KEY"
  // Header {"alg":"RS256","typ":"JWT","kid":kid()} and the claims, signed.
  std::string mint(const TokenClaims& claims) const;

 private:
  struct Impl;
  explicit TokenSigner(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace gamesvc
