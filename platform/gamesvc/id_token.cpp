/*
 * Keeps an RSA key pair on disk and signs claims with it as compact JWTs. The private key file is
 * the source of everything else: load_or_create reads or generates it, then derives the key id and
 * the public key file from it. The loaded key stays in memory, so mint touches no file. OpenSSL
 * failures go through openssl_fail and surface as Error, while the owning pointers release what
 * was allocated before the throw.
 */
#include "platform/gamesvc/id_token.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include "platform/gamesvc/detail/files.hpp"
#include "platform/gamesvc/error.hpp"

namespace gamesvc {
namespace fs = std::filesystem;

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Reports the oldest queued error, usually the root cause, and clears the rest so that a later
// failure does not report a stale one.
[[noreturn]] void openssl_fail(const std::string& what) {
  const unsigned long code = ERR_get_error();
  char buf[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  throw Error(what + ": " + buf);
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied out while the BIO still
  // exists.
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

Pkey generate_rsa() {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), &EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) <= 0)
    openssl_fail("cannot set up RSA key generation");
  // A null key makes EVP_PKEY_generate allocate one; the returned Pkey then owns it.
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_generate(ctx.get(), &key) <= 0) openssl_fail("cannot generate an RSA key");
  return Pkey(key);
}

std::string private_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // The null cipher leaves the PEM unencrypted, so access rests on the mode of the file it is
  // stored in.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    openssl_fail("cannot encode the private key");
  return bio_text(bio.get());
}

std::string public_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) openssl_fail("cannot encode the public key");
  return bio_text(bio.get());
}

Pkey read_private(const std::string& pem, const fs::path& path) {
  // The BIO reads pem in place rather than copying it, so pem must outlive it.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (!key) openssl_fail("cannot read the private key " + path.string());
  // mint writes RS256 into every header, so a readable key of another type must be refused here.
  // The key has no owner yet and is freed by hand before the throw.
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    throw Error("the private key " + path.string() + " is not an RSA key");
  }
  return Pkey(key);
}

std::string key_id(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  // With der null, i2d_PUBKEY allocates the buffer. It is freed right after hashing, before the
  // result is checked, so the failure path does not leak it.
  const int len = i2d_PUBKEY(key, &der);
  if (len <= 0) openssl_fail("cannot encode the public key as DER");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  const int ok = EVP_Digest(der, static_cast<std::size_t>(len), digest, &digest_len, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  if (ok != 1) openssl_fail("cannot hash the public key");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // Eight digest bytes make 16 digits, high half first: 0xA7 becomes "a7".
  for (unsigned int i = 0; i < 8; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace

fs::path private_key_path(const fs::path& data_folder) { return data_folder / "gamesvc" / "private-key.pem"; }
fs::path public_key_path(const fs::path& data_folder) { return data_folder / "gamesvc" / "public-key.pem"; }

struct TokenSigner::Impl {
  Pkey key;
  std::string kid;
  fs::path public_file;
};

TokenSigner::TokenSigner(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TokenSigner::TokenSigner(TokenSigner&&) noexcept = default;
TokenSigner& TokenSigner::operator=(TokenSigner&&) noexcept = default;
// The destructor and the moves are defined here because unique_ptr needs the complete Impl to
// delete it, and the header only declares that type.
TokenSigner::~TokenSigner() = default;

TokenSigner TokenSigner::load_or_create(const fs::path& data_folder) {
  return load_or_create(private_key_path(data_folder), public_key_path(data_folder));
}

TokenSigner TokenSigner::load_or_create(const fs::path& priv, const fs::path& public_file) {
  std::optional<std::string> pem = detail::read_file(priv);
  if (!pem) {
    Pkey fresh = generate_rsa();
    // When another process made its key first, use that one so both sign with the same pair.
    detail::create_file_exclusive(priv, private_pem(fresh.get()), 0600);
    // The file is read back whether or not the creation won, so the key in use is the one on disk
    // and fresh may be discarded.
    pem = detail::read_file(priv);
    if (!pem) throw Error("the private key " + priv.string() + " vanished after it was written");
  }
  auto impl = std::make_unique<Impl>();
  impl->key = read_private(*pem, priv);
  impl->kid = key_id(impl->key.get());
  impl->public_file = public_file;
  const std::string pub = public_pem(impl->key.get());
  // A missing file reads as none, which compares unequal to any text, so one test covers both
  // absent and outdated files. A matching file is not rewritten.
  if (detail::read_file(impl->public_file) != pub) detail::write_file_atomic(impl->public_file, pub, 0644);
  return TokenSigner(std::move(impl));
}

const std::string& TokenSigner::kid() const { return impl_->kid; }
const fs::path& TokenSigner::public_key_file() const { return impl_->public_file; }
std::string TokenSigner::public_key_pem() const { return public_pem(impl_->key.get()); }

std::string TokenSigner::mint(const TokenClaims& claims) const {
  // ordered_json keeps the fields in the order they are inserted; plain json would sort them by
  // name.
  nlohmann::ordered_json header = {{"alg", "RS256"}, {"typ", "JWT"}, {"kid", impl_->kid}};
  nlohmann::ordered_json body = {{"iss", claims.iss}, {"aud", claims.aud}, {"sub", claims.sub}};
  if (claims.email) {
    body["email"] = *claims.email;
    // The stand-in's accounts stand for ones whose address the issuer has checked.
    body["email_verified"] = true;
  }
  body["iat"] = claims.iat;
  body["exp"] = claims.exp;
  // The signature covers this encoded text, not the JSON, so the same string must go into the
  // token unchanged.
  const std::string input =
      detail::base64url_encode(header.dump()) + "." + detail::base64url_encode(body.dump());

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // The first EVP_DigestSign call, with no buffer, only asks for the size; the second signs. A
  // 2048-bit key gives 256 bytes, which become 342 base64url characters.
  std::size_t sig_len = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, impl_->key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &sig_len, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size()) != 1)
    openssl_fail("cannot start signing a token");
  std::vector<unsigned char> sig(sig_len);
  if (EVP_DigestSign(ctx.get(), sig.data(), &sig_len, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size()) != 1)
    openssl_fail("cannot sign a token");
  return input + "." + detail::base64url_encode(sig.data(), sig_len);
}

}  // namespace gamesvc
