// Tokens minted by the games-services layer's own signer pass the server's checks: the two
// sides agree on the header, the claims and the kid.
#include "platform/gamesvc/id_token.hpp"
#include "tests/server/server_fixture.hpp"

#include <gtest/gtest.h>

namespace tazo::server {
namespace {

TEST_P(ServerTest, AcceptsTokensOfTheGamesServicesSigner) {
  auto signer = gamesvc::TokenSigner::load_or_create(dir_.path() / "gamesvc-data");
  Config c = base_config();
  c.public_key_files = {signer.public_key_file().string()};
  start(c);
  gamesvc::TokenClaims claims;
  claims.iss = "tazo-gamesvc";
  claims.aud = "tazo-app";
  claims.sub = "subject-1";
  claims.email = "signer@example.com";
  claims.iat = clock_.load();
  claims.exp = claims.iat + 3600;
  auto ok = login_google("signer@example.com", signer.mint(claims));
  EXPECT_EQ(ok.status, 200) << ok.body;

  claims.aud = "another-app";
  EXPECT_EQ(login_google("signer@example.com", signer.mint(claims)).status, 401);
}

}  // namespace
}  // namespace tazo::server
