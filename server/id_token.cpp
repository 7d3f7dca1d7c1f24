/*
 * Checks a signed ID token against a ring of RSA public keys and gives back either its claims or
 * the first reason to refuse it. Keys enter the ring from PEM text or a file and are stored under
 * an id derived from their own bytes, which a token's header later uses to select one.
 * Verification runs through size, segments, header, key and signature, and parses the claims after
 * the signature has held. The ring is read without a lock, so fill it before tokens are checked.
 */
#include "server/id_token.hpp"

#include <algorithm>

#include "server/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace tazo::server {

// Owns one reference to the key and frees it. A copy would free the same key twice, so the ring
// holds entries through unique_ptr; that also keeps pointers from find() valid when the vector
// grows.
struct KeyRing::Entry {
  std::string kid;
  EVP_PKEY* key = nullptr;
  ~Entry() { EVP_PKEY_free(key); }
};

// Defaulted here and not in the header because destroying the unique_ptr elements needs the
// complete Entry type.
KeyRing::KeyRing() = default;
KeyRing::~KeyRing() = default;
KeyRing::KeyRing(KeyRing&&) noexcept = default;
KeyRing& KeyRing::operator=(KeyRing&&) noexcept = default;

namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// Returns null when the text does not parse. The memory BIO reads the caller's bytes in place, and
// the parsed key no longer depends on them once the BIO is freed.
PkeyPtr ReadPublicKey(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return PkeyPtr(key);
}

// With der null, i2d_PUBKEY allocates the buffer itself, hence the OPENSSL_free. The first 8
// digest bytes become 16 hex digits.
std::string KidOf(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(key, &der);
  if (len <= 0) throw std::runtime_error("cannot encode public key");
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  Sha256Digest d = Sha256(bytes);
  return ToHex(std::string_view(reinterpret_cast<const char*>(d.data()), 8));
}

}  // namespace

// Type and size are checked before anything is stored, so a refused key leaves the ring as it was.
std::string KeyRing::add_pem(std::string_view pem, std::string_view source) {
  PkeyPtr key = ReadPublicKey(pem);
  if (!key) throw std::runtime_error(std::string(source) + ": not a PEM public key");
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    throw std::runtime_error(std::string(source) + ": not an RSA key (tokens are RS256)");
  }
  if (EVP_PKEY_get_bits(key.get()) < 2048) {
    throw std::runtime_error(std::string(source) + ": RSA key shorter than 2048 bits");
  }
  auto entry = std::make_unique<Entry>();
  entry->kid = KidOf(key.get());
  // Ownership moves after KidOf, which can throw; until this point the PkeyPtr still frees the
  // key.
  entry->key = key.release();
  std::string kid = entry->kid;
  // Adding the same key again drops the new entry and returns the same kid, so size() does not
  // grow.
  if (find(kid) == nullptr) entries_.push_back(std::move(entry));
  return kid;
}

std::string KeyRing::add_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot read public key file");
  std::ostringstream text;
  text << in.rdbuf();
  return add_pem(text.str(), path);
}

bool KeyRing::empty() const { return entries_.empty(); }
std::size_t KeyRing::size() const { return entries_.size(); }

// A linear scan that returns null for an unknown kid. The pointer belongs to the ring and must not
// outlive it.
const KeyRing::Entry* KeyRing::find(std::string_view kid) const {
  for (const auto& e : entries_) {
    if (e->kid == kid) return e.get();
  }
  return nullptr;
}

// Agrees with add_pem on the kid because both use KidOf, but does not check the key's type or
// length.
std::string KeyIdOfPem(std::string_view pem) {
  PkeyPtr key = ReadPublicKey(pem);
  if (!key) throw std::runtime_error("not a PEM public key");
  return KidOf(key.get());
}

const char* ToString(TokenFault fault) {
  switch (fault) {
    case TokenFault::kNone: return "none";
    case TokenFault::kOversized: return "oversized";
    case TokenFault::kMalformed: return "malformed";
    case TokenFault::kBadHeader: return "bad header";
    case TokenFault::kAlgorithm: return "algorithm";
    case TokenFault::kUnknownKey: return "unknown key";
    case TokenFault::kSignature: return "signature";
    case TokenFault::kBadClaims: return "bad claims";
    case TokenFault::kIssuer: return "issuer";
    case TokenFault::kAudience: return "audience";
    case TokenFault::kExpired: return "expired";
    case TokenFault::kNotYetValid: return "not yet valid";
    case TokenFault::kEmailUnverified: return "e-mail not verified";
  }
  // Reached by a value outside the enumerators; the switch has no default, so a compiler can warn
  // when a new fault has no text.
  return "unknown";
}

namespace {

using nlohmann::json;

// The parser reports the outermost object as depth 0, so nine containers inside one another pass
// and a tenth is refused.
constexpr int kMaxJsonDepth = 8;

// Parses a JSON object, refusing duplicate member names (a classic way to make two parsers
// disagree about a claim) and deep nesting.
std::optional<json> ParseStrictObject(std::string_view text) {
  // One set of names per open object, innermost last. {"a":{"a":1}} passes because the two names
  // sit in different sets; {"a":1,"a":2} sets bad.
  std::vector<std::set<std::string>> names;
  bool bad = false;
  json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        names.emplace_back();
        if (depth > kMaxJsonDepth) bad = true;
        break;
      case json::parse_event_t::array_start:
        if (depth > kMaxJsonDepth) bad = true;
        break;
      case json::parse_event_t::key:
        if (!names.empty() && !names.back().insert(parsed.get<std::string>()).second) bad = true;
        break;
      case json::parse_event_t::object_end:
        if (!names.empty()) names.pop_back();
        break;
      default: break;
    }
    // Returning false would merely discard that part of the document, so faults are collected in
    // bad and the parse goes on.
    return true;
  };
  json value = json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/false);
  if (bad || value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// The pointer leads into obj, which must outlive it unchanged. Null covers both a missing member
// and one of another type.
const std::string* StringMember(const json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// Claims in seconds must be JSON integers that fit 64 bits; 1.5e9 or "123" are refused.
std::optional<std::int64_t> IntegerMember(const json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end()) return std::nullopt;
  // The library stores non-negative integers as unsigned, and is_number_integer is true for those
  // too, so this test comes first. Otherwise 9223372036854775808 would turn into a negative time.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// An RSA signature is as long as the modulus, 256 bytes for a 2048-bit key, so any other length is
// refused before the context is made.
bool VerifyRs256(EVP_PKEY* key, std::string_view signed_part, std::string_view signature) {
  if (signature.size() != static_cast<std::size_t>(EVP_PKEY_get_size(key))) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return false;
  EVP_PKEY_CTX* pctx = nullptr;
  // The order matters: the init call sets pctx, which the padding call needs. pctx belongs to ctx
  // and is not freed on its own. Results are compared with 1 because errors may be negative, which
  // would count as true.
  bool ok =
      EVP_DigestVerifyInit(ctx, &pctx, EVP_sha256(), nullptr, key) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// Accepts a single string or an array containing client_id. A match does not end the loop, so an
// array with a non-string after the match is still refused; an empty array matches nothing.
bool AudienceMatches(const json& claims, const std::string& client_id) {
  auto it = claims.find("aud");
  if (it == claims.end()) return false;
  if (it->is_string()) return it->get_ref<const std::string&>() == client_id;
  if (!it->is_array()) return false;
  bool found = false;
  for (const auto& a : *it) {
    if (!a.is_string()) return false;
    if (a.get_ref<const std::string&>() == client_id) found = true;
  }
  return found;
}

// Adds without overflow; a token claiming exp near INT64_MAX must not wrap into the past.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  // The limit is moved by b instead of computing a + b first, since signed overflow is undefined.
  // With b = 60, any a above the maximum minus 60 gives the maximum.
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b)
    return std::numeric_limits<std::int64_t>::max();
  if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b)
    return std::numeric_limits<std::int64_t>::min();
  return a + b;
}

}  // namespace

TokenCheck VerifyIdToken(std::string_view token, const KeyRing& keys, const TokenPolicy& policy,
                         std::int64_t now) {
  TokenCheck result;
  // Clears the claims along with setting the fault, so a refused token hands no claim to the
  // caller.
  auto fail = [&](TokenFault f) {
    result.fault = f;
    result.claims = {};
    return result;
  };
  if (token.size() > policy.max_token_bytes) return fail(TokenFault::kOversized);

  // Exactly two dots are required: "a.b.c" gives dots at 1 and 3 and the segments "a", "b" and
  // "c".
  std::size_t dot1 = token.find('.');
  if (dot1 == std::string_view::npos) return fail(TokenFault::kMalformed);
  std::size_t dot2 = token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
    return fail(TokenFault::kMalformed);
  }
  std::string_view header_b64 = token.substr(0, dot1);
  std::string_view claims_b64 = token.substr(dot1 + 1, dot2 - dot1 - 1);
  std::string_view sig_b64 = token.substr(dot2 + 1);

  auto header_text = DecodeBase64Url(header_b64);
  auto claims_text = DecodeBase64Url(claims_b64);
  auto signature = DecodeBase64Url(sig_b64);
  // An empty signature is not listed here; if it decodes, the length check in VerifyRs256 refuses
  // it.
  if (!header_text || !claims_text || !signature || header_b64.empty() || claims_b64.empty()) {
    return fail(TokenFault::kMalformed);
  }
  auto header = ParseStrictObject(*header_text);
  if (!header) return fail(TokenFault::kMalformed);

  const std::string* alg = StringMember(*header, "alg");
  if (alg == nullptr || *alg != "RS256") return fail(TokenFault::kAlgorithm);
  if (header->contains("typ")) {
    const std::string* typ = StringMember(*header, "typ");
    if (typ == nullptr || *typ != "JWT") return fail(TokenFault::kBadHeader);
  }
  // We implement no header extensions, so any critical one must be refused.
  if (header->contains("crit")) return fail(TokenFault::kBadHeader);
  const std::string* kid = StringMember(*header, "kid");
  if (kid == nullptr) return fail(TokenFault::kBadHeader);
  const KeyRing::Entry* entry = keys.find(*kid);
  if (entry == nullptr) return fail(TokenFault::kUnknownKey);

  // The signature covers the two first segments exactly as they were sent.
  if (!VerifyRs256(entry->key, token.substr(0, dot2), *signature)) return fail(TokenFault::kSignature);

  // Parsed after the signature check, so the claims of a token signed by an unknown key never
  // reach the parser.
  auto claims = ParseStrictObject(*claims_text);
  if (!claims) return fail(TokenFault::kMalformed);
  const std::string* iss = StringMember(*claims, "iss");
  const std::string* sub = StringMember(*claims, "sub");
  const std::string* email = StringMember(*claims, "email");
  auto iat = IntegerMember(*claims, "iat");
  auto exp = IntegerMember(*claims, "exp");
  // A missing "aud" is reported here as bad claims, while one that does not match is reported
  // below as an audience fault.
  if (iss == nullptr || sub == nullptr || sub->empty() || email == nullptr || !iat || !exp ||
      !claims->contains("aud")) {
    return fail(TokenFault::kBadClaims);
  }
  // The subject keys the player in the store: a NUL or other control byte would be cut short
  // by one store and refused by another's statement.
  constexpr std::size_t kMaxSubject = 255;
  // Taking the byte as unsigned keeps UTF-8 bytes from 0x80 up from looking negative and being
  // counted as control characters.
  const auto control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
  if (sub->size() > kMaxSubject || std::any_of(sub->begin(), sub->end(), control)) {
    return fail(TokenFault::kBadClaims);
  }
  if (*iss != policy.issuer) return fail(TokenFault::kIssuer);
  if (!AudienceMatches(*claims, policy.client_id)) return fail(TokenFault::kAudience);
  // With exp 1000 and a skew of 60 the token passes until 1059 and is refused from 1060.
  if (now >= SaturatingAdd(*exp, policy.clock_skew_seconds)) return fail(TokenFault::kExpired);
  // With now at 1000 and a skew of 60, an iat of 1060 passes and 1061 does not.
  if (*iat > SaturatingAdd(now, policy.clock_skew_seconds)) return fail(TokenFault::kNotYetValid);
  // Optional, but refused when present and not an integer, so a malformed limit is not skipped as
  // if absent.
  if (claims->contains("nbf")) {
    auto nbf = IntegerMember(*claims, "nbf");
    if (!nbf) return fail(TokenFault::kBadClaims);
    if (*nbf > SaturatingAdd(now, policy.clock_skew_seconds)) return fail(TokenFault::kNotYetValid);
  }
  if (*exp < *iat) return fail(TokenFault::kBadClaims);
  // Only an address the issuer has verified may name a player; the claim must be the JSON
  // true, not a text or a number that looks like it.
  auto verified = claims->find("email_verified");
  if (verified == claims->end() || !verified->is_boolean() || !verified->get<bool>()) {
    return fail(TokenFault::kEmailUnverified);
  }

  result.claims.subject = *sub;
  result.claims.email = *email;
  result.claims.issued_at = *iat;
  result.claims.expires_at = *exp;
  return result;
}

}  // namespace tazo::server
