// The game server's own verifier accepts what this layer mints, given only the public key
// file, and refuses it for another audience or once it has expired.
#include <gtest/gtest.h>

#include "server/id_token.hpp"
#include "tests/platform/gamesvc/support.hpp"

namespace gamesvc::test {
namespace {

class ServerVerifier : public ClientTest {
 protected:
  void SetUp() override { clock_seconds = 1'800'000'000; }
};

TEST_F(ServerVerifier, AcceptsTheLayersTokenWithItsPublicKeyFile) {
  auto client = make_client();
  const Profile ana = client->add_account("Ana", "ana@example.org");
  ASSERT_TRUE(sign_in(*client));
  const auto token = client->id_token();
  ASSERT_TRUE(token);

  tazo::server::KeyRing keys;
  keys.add_file(client->public_key_path().string());
  tazo::server::TokenPolicy policy;
  policy.issuer = client->registration().issuer;
  policy.client_id = client->registration().client_id;

  const auto check = tazo::server::VerifyIdToken(*token, keys, policy, clock_seconds + 10);
  ASSERT_TRUE(check.ok()) << tazo::server::ToString(check.fault);
  EXPECT_EQ(check.claims.subject, ana.subject);
  EXPECT_EQ(check.claims.email, "ana@example.org");
  EXPECT_EQ(check.claims.expires_at, clock_seconds + 3600);

  policy.client_id = "another-app";
  EXPECT_EQ(tazo::server::VerifyIdToken(*token, keys, policy, clock_seconds).fault,
            tazo::server::TokenFault::kAudience);
  policy.client_id = client->registration().client_id;
  EXPECT_EQ(tazo::server::VerifyIdToken(*token, keys, policy, clock_seconds + 7200).fault,
            tazo::server::TokenFault::kExpired);
}

}  // namespace
}  // namespace gamesvc::test
