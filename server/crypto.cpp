/*
 * Supplies random bytes, SHA-256, hex and unpadded base64url text, and scrypt hashes of login
 * keys. HashLoginKey draws a new salt and packs cost, salt and hash into one string;
 * VerifyLoginKey takes such a string apart, repeats scrypt with its salt and cost, and compares
 * the results. Both paths check the cost bounds before Scrypt runs. An atomic counter shared by
 * all threads sums the scrypt work.
 */
#include "server/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <stdexcept>
#include <vector>

namespace tazo::server {

void RandomBytes(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on until the whole range is filled.
    ssize_t got = getrandom(p, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    p += got;
    size -= static_cast<std::size_t>(got);
  }
}

std::string RandomBytes(std::size_t size) {
  std::string out(size, '\0');
  RandomBytes(out.data(), size);
  return out;
}

Sha256Digest Sha256(std::string_view data) {
  Sha256Digest digest{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != digest.size()) {
    throw std::runtime_error("SHA-256 failed");
  }
  return digest;
}

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High half first: the byte 0x4F becomes "4f".
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

namespace {

// A character's position is its 6-bit value. DecodeChar computes the same order by arithmetic, so
// the two must change together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int DecodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  // This covers '=' too, so padded text is refused.
  return -1;
}

}  // namespace

std::string EncodeBase64Url(std::string_view bytes) {
  std::string out;
  // 4/3 of the size, rounded up: 16 bytes need 22 characters, 32 bytes need 43.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended over their
    // neighbours.
    std::uint32_t v = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                      (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                      std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One leftover byte gives two characters and two give three; the unused low bits of the last one
  // are zero, as DecodeBase64Url demands.
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                      (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

std::optional<std::string> DecodeBase64Url(std::string_view text) {
  // A single character beyond whole groups of four carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = DecodeChar(c);
    if (v < 0) return std::nullopt;
    // Old bits are never cleared; they move up and drop off the top, and the mask below picks out
    // the 8 that are due. "TWE" gives "Ma" with two zero bits left over, while "TWF" leaves 01 and
    // is refused.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero, or two texts would decode to the same bytes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // Only the content is compared in constant time; a difference in length shows at once.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {

// ParseStored demands exactly these two sizes, so changing either makes strings already stored
// unreadable.
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

std::atomic<std::uint64_t> work_done{0};

std::string Scrypt(std::string_view key, std::string_view salt, const KeyHashCost& c) {
  std::string out(kHashBytes, '\0');
  // The shift relies on log2_n having passed KeyHashCostAllowed. For log2_n 14 and r 8, N is 16384
  // and scrypt needs 16 MiB; the limit below adds 1 MiB to that.
  std::uint64_t n = std::uint64_t{1} << c.log2_n;
  // Counted before the run, so a run that fails is included.
  work_done += n * static_cast<std::uint64_t>(c.r) * static_cast<std::uint64_t>(c.p);
  // scrypt needs 128 * r * N bytes (plus a little); allow that and no more.
  std::uint64_t maxmem =
      128u * static_cast<std::uint64_t>(c.r) * n * static_cast<std::uint64_t>(c.p) + (std::uint64_t{1} << 20);
  if (EVP_PBE_scrypt(key.data(), key.size(), reinterpret_cast<const unsigned char*>(salt.data()), salt.size(),
                     n, static_cast<std::uint64_t>(c.r), static_cast<std::uint64_t>(c.p), maxmem,
                     reinterpret_cast<unsigned char*>(out.data()), out.size()) != 1) {
    throw std::runtime_error("scrypt failed");
  }
  return out;
}

// Empty parts are kept, so "a$$b" gives three. The parts are views into `s`, which must outlive
// them.
std::vector<std::string_view> SplitDollar(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = s.find('$', start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// Takes the text only if all of it is a number: "14x" fails. Three characters cannot overflow an
// int, and a negative value that gets through is refused by the cost bounds.
bool ParseInt(std::string_view s, int& out) {
  if (s.empty() || s.size() > 3) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && ptr == s.data() + s.size();
}

}  // namespace

// Also applied to costs read from stored strings, so none of them can demand more than log2_n 20,
// which is 1 GiB of memory.
bool KeyHashCostAllowed(const KeyHashCost& c) {
  return c.log2_n >= 10 && c.log2_n <= 20 && c.r == 8 && c.p == 1;
}

std::uint64_t LoginKeyWork() { return work_done.load(); }

std::string HashLoginKey(std::string_view key, const KeyHashCost& cost) {
  if (!KeyHashCostAllowed(cost)) throw std::invalid_argument("login key hash cost out of bounds");
  std::string salt = RandomBytes(kSaltBytes);
  // '$' is not in the base64url alphabet, so the parts split without ambiguity. Cost 14, 8, 1
  // gives "scrypt$14$8$1$", 22 characters of salt, "$" and 43 of hash.
  return "scrypt$" + std::to_string(cost.log2_n) + "$" + std::to_string(cost.r) + "$" +
         std::to_string(cost.p) + "$" + EncodeBase64Url(salt) + "$" +
         EncodeBase64Url(Scrypt(key, salt, cost));
}

namespace {

// The salt and hash are held as decoded bytes, not as base64url text.
struct StoredHash {
  KeyHashCost cost;
  std::string salt;
  std::string hash;
};

std::optional<StoredHash> ParseStored(std::string_view stored) {
  auto parts = SplitDollar(stored);
  if (parts.size() != 6 || parts[0] != "scrypt") return std::nullopt;
  StoredHash h;
  if (!ParseInt(parts[1], h.cost.log2_n) || !ParseInt(parts[2], h.cost.r) || !ParseInt(parts[3], h.cost.p) ||
      !KeyHashCostAllowed(h.cost)) {
    return std::nullopt;
  }
  auto salt = DecodeBase64Url(parts[4]);
  auto hash = DecodeBase64Url(parts[5]);
  if (!salt || !hash || salt->size() != kSaltBytes || hash->size() != kHashBytes) return std::nullopt;
  h.salt = std::move(*salt);
  h.hash = std::move(*hash);
  return h;
}

}  // namespace

bool VerifyLoginKey(std::string_view key, std::string_view stored) {
  auto h = ParseStored(stored);
  // A string that does not parse gives false without running scrypt.
  return h && ConstantTimeEqual(Scrypt(key, h->salt, h->cost), h->hash);
}

// Reads the cost out of the string alone, without the key and without running scrypt.
std::optional<KeyHashCost> LoginKeyHashCost(std::string_view stored) {
  auto h = ParseStored(stored);
  if (!h) return std::nullopt;
  return h->cost;
}

}  // namespace tazo::server
