// Tokens are checked here the way the game server checks them: with nothing but the public
// key file and OpenSSL.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>

#include "platform/gamesvc/error.hpp"
#include "platform/gamesvc/id_token.hpp"
#include "tests/platform/gamesvc/support.hpp"

namespace gamesvc::test {
namespace {
using nlohmann::json;

std::string base64url_decode(std::string s) {
  for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (s.size() % 4) s.push_back('=');
  std::string out(s.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) throw std::runtime_error("bad base64url");
  out.resize(static_cast<std::size_t>(n) - std::count(s.end() - 2, s.end(), '='));
  return out;
}

struct Parsed {
  json header;
  json claims;
  bool signature_ok = false;
};

EVP_PKEY* read_public_key(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return nullptr;
  EVP_PKEY* key = PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return key;
}

std::string kid_of(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(key, &der);
  unsigned char digest[32];
  unsigned int dlen = 0;
  EVP_Digest(der, static_cast<std::size_t>(len), digest, &dlen, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  char hex[17];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

Parsed verify(const std::string& token, const std::filesystem::path& public_key) {
  const auto dot1 = token.find('.');
  const auto dot2 = token.find('.', dot1 + 1);
  if (dot1 == std::string::npos || dot2 == std::string::npos) throw std::runtime_error("not a JWT");
  Parsed p;
  p.header = json::parse(base64url_decode(token.substr(0, dot1)));
  p.claims = json::parse(base64url_decode(token.substr(dot1 + 1, dot2 - dot1 - 1)));
  const std::string sig = base64url_decode(token.substr(dot2 + 1));
  EVP_PKEY* key = read_public_key(public_key);
  if (!key) throw std::runtime_error("cannot read the public key");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const std::string input = token.substr(0, dot2);
  p.signature_ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                   EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                                    reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return p;
}

class IdToken : public ClientTest {
 protected:
  void SetUp() override { clock_seconds = 1'800'000'000; }
};

TEST_F(IdToken, VerifiesWithThePublicKeyFileAndCarriesTheAgreedClaims) {
  auto client = make_client();
  const Profile ana = client->add_account("Ana", "ana@example.org");
  ASSERT_TRUE(sign_in(*client));
  const auto token = client->id_token();
  ASSERT_TRUE(token);
  const auto pub = client->public_key_path();
  EXPECT_EQ(pub, data.path() / "gamesvc" / "public-key.pem");

  const Parsed p = verify(*token, pub);
  EXPECT_TRUE(p.signature_ok);
  EXPECT_EQ(p.header, json({{"alg", "RS256"}, {"typ", "JWT"}, {"kid", p.header.value("kid", "")}}));
  EVP_PKEY* key = read_public_key(pub);
  ASSERT_TRUE(key);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
  EXPECT_EQ(p.header["kid"], kid_of(key));
  EVP_PKEY_free(key);
  EXPECT_EQ(p.claims, json({{"iss", "tazo-gamesvc"},
                            {"aud", "tazo-app"},
                            {"sub", ana.subject},
                            {"email", "ana@example.org"},
                            {"email_verified", true},
                            {"iat", clock_seconds},
                            {"exp", clock_seconds + 3600}}));
}

TEST_F(IdToken, AlteredTokenFailsVerification) {
  auto client = make_client();
  client->add_account("Ana", "ana@example.org");
  ASSERT_TRUE(sign_in(*client));
  std::string token = *client->id_token();
  const auto dot = token.find('.');
  // Swap the claims for someone else's; the signature no longer matches.
  const std::string forged = R"({"iss":"tazo-gamesvc","aud":"tazo-app","sub":"1","iat":0,"exp":9})";
  std::string b64(EVP_ENCODE_LENGTH(forged.size()), '\0');
  b64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                                      reinterpret_cast<const unsigned char*>(forged.data()),
                                                      static_cast<int>(forged.size()))));
  for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  token = token.substr(0, dot + 1) + b64 + token.substr(token.find('.', dot + 1));
  EXPECT_FALSE(verify(token, client->public_key_path()).signature_ok);
}

TEST_F(IdToken, KeyPairIsMadeOnceAndTheSecretHalfIsPrivate) {
  auto client = make_client();
  client->add_account("Ana", "ana@example.org");
  EXPECT_FALSE(std::filesystem::exists(private_key_path(data.path()))) << "made on first use";
  ASSERT_TRUE(sign_in(*client));
  const auto first = client->id_token();
  ASSERT_TRUE(first);
  struct stat st {};
  ASSERT_EQ(::stat(private_key_path(data.path()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto reopened = make_client();
  ASSERT_TRUE(sign_in(*reopened));
  const Parsed a = verify(*first, public_key_path(data.path()));
  const Parsed b = verify(*reopened->id_token(), public_key_path(data.path()));
  EXPECT_TRUE(a.signature_ok);
  EXPECT_TRUE(b.signature_ok);
  EXPECT_EQ(a.header["kid"], b.header["kid"]);
}

TEST_F(IdToken, DeletedPublicKeyFileIsWrittenAgain) {
  auto signer = TokenSigner::load_or_create(data.path());
  std::filesystem::remove(public_key_path(data.path()));
  auto again = TokenSigner::load_or_create(data.path());
  EXPECT_EQ(again.kid(), signer.kid());
  EXPECT_TRUE(verify(signer.mint({"i", "a", "s", std::nullopt, 1, 2}), again.public_key_file()).signature_ok);
}

TEST_F(IdToken, RenewedNearItsEnd) {
  auto client = make_client();
  client->add_account("Ana", "ana@example.org");
  ASSERT_TRUE(sign_in(*client));
  const auto first = client->id_token();
  clock_seconds += 1000;
  EXPECT_EQ(client->id_token(), first);
  clock_seconds += 3600;
  const auto renewed = client->id_token();
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed, first);
  EXPECT_EQ(verify(*renewed, client->public_key_path()).claims["iat"], clock_seconds);
}

TEST_F(IdToken, RegistrationComesFromTheSettingsFile) {
  std::filesystem::create_directories(data.path() / "gamesvc");
  std::ofstream(data.path() / "gamesvc" / "settings.json")
      << R"({"client_id": "web-123", "issuer": "me", "token_lifetime_seconds": 600})";
  auto client = make_client();
  client->add_account("Ana", "ana@example.org");
  ASSERT_TRUE(sign_in(*client));
  const json claims = verify(*client->id_token(), client->public_key_path()).claims;
  EXPECT_EQ(claims["aud"], "web-123");
  EXPECT_EQ(claims["iss"], "me");
  EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 600);
}

struct SettingsCase {
  const char* name;
  const char* text;
  const char* message;
};
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }
class BadSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(BadSettings, NamesTheKeyAtFault) {
  try {
    parse_registration(GetParam().text, "settings.json");
    FAIL() << "accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}
const SettingsCase kBadSettings[] = {
    {"NotJson", "{", "settings.json: not valid JSON"},
    {"NumberTooLarge", R"({"token_lifetime_seconds": 9e99999})", "settings.json: not valid JSON"},
    {"NotObject", "[]", "must be a JSON object"},
    {"EmptyClientId", R"({"client_id": ""})", "client_id: must be a non-empty string"},
    {"LifetimeText", R"({"token_lifetime_seconds": "1h"})", "token_lifetime_seconds"},
    {"LifetimeTooShort", R"({"token_lifetime_seconds": 5})", "token_lifetime_seconds"},
};
INSTANTIATE_TEST_SUITE_P(All, BadSettings, ::testing::ValuesIn(kBadSettings),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(IdToken, BadSettingsFileFallsBackToDefaultsWithAnError) {
  std::filesystem::create_directories(data.path() / "gamesvc");
  std::ofstream(data.path() / "gamesvc" / "settings.json") << "{ nope";
  auto client = make_client();
  EXPECT_EQ(client->registration().client_id, "tazo-app");
  EXPECT_TRUE(logged("settings.json: not valid JSON"));
}

TEST_F(IdToken, UnusableKeyFileIsAnErrorNotACrash) {
  std::filesystem::create_directories(data.path() / "gamesvc");
  std::ofstream(private_key_path(data.path())) << "-----BEGIN PRIVATE KEY-----\ngarbage\n";
  auto client = make_client();
  client->add_account("Ana", "ana@example.org");
  ASSERT_TRUE(sign_in(*client));
  EXPECT_FALSE(client->id_token());
  EXPECT_TRUE(logged("cannot read the private key"));
  EXPECT_TRUE(std::filesystem::exists(private_key_path(data.path()))) << "never overwritten";
}

}  // namespace
}  // namespace gamesvc::test
