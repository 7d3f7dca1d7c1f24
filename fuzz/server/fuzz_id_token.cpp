// ID token verification on arbitrary input. The first byte picks what the rest is:
//   even: a whole token, checked as it comes in;
//   odd:  the claims text, signed with the configured key first, so that the claim checks
//         behind the signature are reached too.
#include "server/id_token.hpp"
#include "server/testkit/testkit.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Setup {
  tazo::server::testkit::SigningKey key = tazo::server::testkit::SigningKey::Rsa(2048);
  tazo::server::KeyRing ring;
  tazo::server::TokenPolicy policy{"tazo-gamesvc", "tazo-app", 60, 8192};
  std::string header;
  Setup() {
    ring.add_pem(key.public_pem());
    header = R"({"alg":"RS256","typ":"JWT","kid":")" + key.kid() + "\"}";
  }
};

Setup& Get() {
  static Setup s;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Setup& s = Get();
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string token = (data[0] & 1) != 0 ? tazo::server::testkit::MintTokenText(s.key, s.header, rest) : rest;
  auto check = tazo::server::VerifyIdToken(token, s.ring, s.policy, 1'700'000'000);
  // Accepted claims must be the ones the policy asks for.
  if (check.ok() && (check.claims.subject.empty() || check.claims.expires_at < check.claims.issued_at))
    std::abort();
  return 0;
}
