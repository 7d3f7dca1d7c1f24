#pragma once
// Small cryptographic helpers on top of OpenSSL 3: random bytes from the OS, SHA-256,
// base64url, constant-time comparison and the salted slow hash of login keys.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tazo::server {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Fills `out` from getrandom(2); throws std::runtime_error if the OS source fails.
void RandomBytes(void* out, std::size_t size);
std::string RandomBytes(std::size_t size);

Sha256Digest Sha256(std::string_view data);
std::string ToHex(std::string_view bytes);

// Unpadded base64url (RFC 4648 section 5). Decoding is strict: only the url alphabet, no
// padding, no whitespace, and the unused low bits of the last character must be zero, so
// that every byte string has exactly one accepted text form.
std::string EncodeBase64Url(std::string_view bytes);
std::optional<std::string> DecodeBase64Url(std::string_view text);

bool ConstantTimeEqual(std::string_view a, std::string_view b);

// Cost of the login key hash: scrypt with N = 2^log2_n, r and p. The cost is stored with
// each hash, so it can be raised later without invalidating the keys issued before.
struct KeyHashCost {
  int log2_n = 15;
  int r = 8;
  int p = 1;
};

// The costs a key may be registered with, and the only ones a stored hash is checked at (so
// that a tampered row cannot stall the server): N = 2^10 .. 2^20, r = 8, p = 1.
bool KeyHashCostAllowed(const KeyHashCost& cost);

// "scrypt$<log2_n>$<r>$<p>$<salt>$<hash>" with base64url salt and hash. Throws
// std::invalid_argument for a cost that is not allowed.
std::string HashLoginKey(std::string_view key, const KeyHashCost& cost);
// False for a wrong key and for a stored text that is not a hash we made.
bool VerifyLoginKey(std::string_view key, std::string_view stored);
// The cost of a stored hash that VerifyLoginKey would check; none for any other text.
std::optional<KeyHashCost> LoginKeyHashCost(std::string_view stored);

// The scrypt work this process has done so far: the sum of N * r * p over every hash made
// or checked.
std::uint64_t LoginKeyWork();

}  // namespace tazo::server
