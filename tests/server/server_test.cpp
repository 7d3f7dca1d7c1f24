// The protocol over real HTTP on loopback: every cid, the answers' wire form, the ID token
// checks, and the refusals.
#include "content/content_pack.hpp"
#include "tests/server/server_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace tazo::server {
namespace {

using nlohmann::json;
using testkit::Fields;
using testkit::MintToken;

// The e-mail shared by the form field and the claims of a default token. TokenContext::claims()
// uses it too, so a case that changes nothing else has a token matching its log-in form.
constexpr const char* kEmail = "player@example.com";

// The answer's members, in the record's field order, with their JSON types.
void ExpectWireForm(const testkit::HttpResult& r, std::size_t marker_count) {
  // An ASSERT here returns from this helper only, and the calling test goes on. A caller that
  // needs the answer to be good must therefore assert on the status itself before it reads
  // members.
  json j = r.json();
  ASSERT_TRUE(j.is_object()) << r.body;
  ASSERT_EQ(j.size(), 2u);
  ASSERT_TRUE(j["code"].is_string());
  const json& d = j["data"];
  ASSERT_TRUE(d.is_object());
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  // The comparison is about which names are present, not their order. The parsed object has
  // already lost the order of the text, which is why the field order is checked on the raw body
  // further down.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"access_token", "achieve", "email", "googleToken",
                                            "keyLoginDummy", "marker"}));
  for (const char* s : {"email", "googleToken", "access_token", "keyLoginDummy"})
    EXPECT_TRUE(d[s].is_string()) << s;
  EXPECT_TRUE(d["marker"].is_array());
  EXPECT_TRUE(d["achieve"].is_array());
  // A successful answer has one flag for each marker of the content pack. A refusal has the same
  // members but an empty list, so callers pass 0 for it.
  EXPECT_EQ(d["marker"].size(), marker_count);
  for (const auto& f : d["marker"]) EXPECT_TRUE(f.is_boolean());
  // Secrets the client sent are never sent back.
  EXPECT_EQ(d["googleToken"], "");
  EXPECT_EQ(d["keyLoginDummy"], "");
  // The members go out in the record's field order.
  std::size_t e = r.body.find("\"email\""), g = r.body.find("\"googleToken\""),
              a = r.body.find("\"access_token\""), k = r.body.find("\"keyLoginDummy\""),
              m = r.body.find("\"marker\""), c = r.body.find("\"achieve\"");
  // A name that is absent would give npos, which is larger than any real position. The exact list
  // of keys checked above is what rules that out.
  EXPECT_TRUE(e < g && g < a && a < k && k < m && m < c) << r.body;
}

// Position i in the result is marker number i of the pack. A refusal gives an empty vector, so
// check the status or the size before indexing; get() throws if an element is not a boolean.
std::vector<bool> Flags(const testkit::HttpResult& r) {
  return r.json()["data"]["marker"].get<std::vector<bool>>();
}

INSTANTIATE_TEST_SUITE_P(Stores, ServerTest, ::testing::ValuesIn(AllStores()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_P(ServerTest, FlagsFollowTheContentPackOrder) {
  auto pack = content::LoadContentPack(content::DefaultContentPackPath());
  // base_config() names no content pack, so the server falls back on its own default. Clients
  // address markers by number, so a different order here would unlock the wrong marker.
  EXPECT_EQ(marker_names(), pack.marker_names());
  // The configured port is 0, so the URL has to carry the port that was really bound, not the one
  // from the settings.
  EXPECT_EQ(server_->url(), "http://127.0.0.1:" + std::to_string(server_->port()) + "/");
}

TEST_P(ServerTest, GamesServicesLogInCreatesThePlayerAndAnswersTheWireForm) {
  // The token is dated by the fixture's clock, the same one the server reads. That clock moves
  // only when a test moves it, so the token cannot age during the case.
  std::string id_token = testkit::MintIdToken(Keys().issuer, kEmail, clock_.load());
  auto r = login_google(kEmail, id_token);
  ASSERT_EQ(r.status, 200) << r.body;
  ExpectWireForm(r, marker_names().size());
  json d = r.json()["data"];
  EXPECT_EQ(r.json()["code"], "10003");
  EXPECT_EQ(d["email"], kEmail);
  EXPECT_EQ(d["access_token"].get<std::string>().size(), 43u);  // 256 bits, base64url
  // The whole body is searched, so the ID token may not come back in any member, not just in
  // "googleToken".
  EXPECT_EQ(r.body.find(id_token), std::string::npos);
  EXPECT_EQ(Flags(r), std::vector<bool>(marker_names().size(), false));
  // Each log-in issues a new access token; the earlier one stays valid until it expires.
  auto again = login_google(kEmail, id_token);
  ASSERT_EQ(again.status, 200);
  EXPECT_NE(again.json()["data"]["access_token"], d["access_token"]);
  EXPECT_EQ(markers(d["access_token"]).status, 200);
}

TEST_P(ServerTest, MarkerRequestAndBothUnlockFormsSetFlagsThatLast) {
  std::string token = login(kEmail);
  const auto& names = marker_names();
  // With at least four markers the last index is 3 or more, so the two unlocks below, index 2 and
  // the last one, set different flags.
  ASSERT_GE(names.size(), 4u);

  auto m = markers(token);
  ASSERT_EQ(m.status, 200) << m.body;
  ExpectWireForm(m, names.size());
  EXPECT_EQ(m.json()["code"], "10003");
  EXPECT_EQ(m.json()["data"]["email"], kEmail);
  // Only a log-in hands out an access token. Later answers keep the member for the wire form but
  // leave it empty.
  EXPECT_EQ(m.json()["data"]["access_token"], "");

  // "marker_id" may be a marker's name or its decimal number. This request uses the name and the
  // next one a number, and both must end up in the same list of flags.
  auto by_name = unlock(token, names[2]);
  ASSERT_EQ(by_name.status, 200) << by_name.body;
  ExpectWireForm(by_name, names.size());
  EXPECT_EQ(by_name.json()["code"], "10003");
  EXPECT_TRUE(Flags(by_name)[2]);

  // The unlock by number puts "marker_id" after "version".
  auto by_number = post({{"cid", "20001"},
                         {"token", token},
                         {"version", kVersion},
                         {"marker_id", std::to_string(names.size() - 1)}});
  ASSERT_EQ(by_number.status, 200) << by_number.body;
  // The complete list is compared, so a flag set by mistake fails the test just as a lost one
  // does.
  std::vector<bool> expected(names.size(), false);
  expected[2] = expected[names.size() - 1] = true;
  EXPECT_EQ(Flags(by_number), expected);

  // Unlocking again changes nothing; a new log-in and a restart both see the flags.
  EXPECT_EQ(Flags(unlock(token, "2")), expected);
  EXPECT_EQ(Flags(login_google(kEmail, testkit::MintIdToken(Keys().issuer, kEmail, clock_.load()))),
            expected);
  // start() destroys the running server before it builds the next one on the same database. The
  // token and the flags can then only come from the store, not from memory. The port may change,
  // which is why start() also makes a new client.
  start(base_config());
  EXPECT_EQ(Flags(markers(token)), expected);
}

TEST_P(ServerTest, PlayersDoNotSeeEachOthersFlags) {
  std::string a = login("a@example.com");
  std::string b = login("b@example.com");
  ASSERT_EQ(unlock(a, "0").status, 200);
  // Both players use the same server and the same marker number, so a flag stored without its
  // player would show up here.
  EXPECT_FALSE(Flags(markers(b))[0]);
  EXPECT_EQ(markers(b).json()["data"]["email"], "b@example.com");
}

TEST_P(ServerTest, KeyLogInWorksWithTheRegisteredKeyOnly) {
  std::string key = server_->add_player("key@example.com");
  EXPECT_GE(key.size(), 32u);
  auto login_key = [&](const std::string& email, const std::string& k) {
    return post({{"cid", "40001"}, {"email", email}, {"version", kVersion}, {"key", k}});
  };
  auto ok = login_key("key@example.com", key);
  ASSERT_EQ(ok.status, 200) << ok.body;
  ExpectWireForm(ok, marker_names().size());
  EXPECT_EQ(ok.body.find(key), std::string::npos);
  std::string token = ok.json()["data"]["access_token"];
  EXPECT_EQ(unlock(token, "1").status, 200);

  std::string wrong = key;
  // Replaces the first character by one that is sure to differ: 'A' becomes 'B', anything else
  // becomes 'A'. The length stays the same, so only the comparison of the key itself can refuse
  // it.
  wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
  // This log-in is made for its side effect: it creates a player who has no key.
  std::string google_only_token = login("google@example.com");
  // In turn: a wrong key, an empty key, an unknown e-mail, and a player without a key tried with
  // another player's key and with an empty one. All get the same status and code, so those do not
  // tell whether an e-mail is registered. The empty key for the keyless player matters because a
  // missing key must not match an empty one.
  for (const auto& [email, k] :
       std::vector<std::pair<std::string, std::string>>{{"key@example.com", wrong},
                                                        {"key@example.com", ""},
                                                        {"nobody@example.com", key},
                                                        {"google@example.com", key},
                                                        {"google@example.com", ""}}) {
    auto r = login_key(email, k);
    EXPECT_EQ(r.status, 401) << email;
    EXPECT_EQ(r.json()["code"], "30002") << email;
  }
  // Registering again replaces the key.
  std::string second = server_->add_player("key@example.com");
  // The old key has to fail as well as the new one work; otherwise add_player would have added a
  // key instead of replacing it.
  EXPECT_EQ(login_key("key@example.com", key).status, 401);
  EXPECT_EQ(login_key("key@example.com", second).status, 200);
}

TEST_P(ServerTest, AccessTokensExpire) {
  std::string token = login(kEmail);
  // Moves the clock to 86399 seconds after the log-in, the last second in which the token works.
  // One more second makes it exactly 24 hours, and from then on it is refused.
  clock_ += 24 * 3600 - 1;
  EXPECT_EQ(markers(token).status, 200);
  clock_ += 1;
  for (const auto& r : {markers(token), unlock(token, "0")}) {
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.json()["code"], "30003");
  }
}

TEST_P(ServerTest, ASecondGamesServicesAccountCannotTakeOverAnEmail) {
  // The first log-in ties the e-mail to the subject in its token. The second token is signed by
  // the same issuer and names the same e-mail, so the different "sub" is the only reason to refuse
  // it.
  login(kEmail);
  json claims = testkit::IdTokenClaims(kEmail, clock_.load());
  claims["sub"] = "someone-else";
  auto r =
      login_google(kEmail, MintToken(Keys().issuer, testkit::IdTokenHeader(Keys().issuer.kid()), claims));
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.json()["code"], "30001");
}

// A games-services log-in never takes over a player registered with a key: not with an
// unverified e-mail, and not silently with a verified one either.
TEST_P(ServerTest, AKeyAccountIsNotLinkedToAGamesServicesAccount) {
  std::string key = server_->add_player(kEmail);
  auto key_login = [&] {
    return post({{"cid", "40001"}, {"email", kEmail}, {"version", kVersion}, {"key", key}});
  };
  std::string token = key_login().json()["data"]["access_token"];
  // Sets a flag on the key account, so that the refusals below have something they could leak and
  // the last log-in can show that it is still there.
  ASSERT_EQ(unlock(token, "3").status, 200);
  for (bool verified : {false, true}) {
    json claims = testkit::IdTokenClaims(kEmail, clock_.load());
    claims["sub"] = "intruder";
    claims["email_verified"] = verified;
    auto r =
        login_google(kEmail, MintToken(Keys().issuer, testkit::IdTokenHeader(Keys().issuer.kid()), claims));
    EXPECT_EQ(r.status, 401) << verified;
    EXPECT_EQ(r.json()["code"], "30001") << verified;
    EXPECT_EQ(r.json()["data"]["marker"].size(), 0u) << "no flags of the key account";
  }
  // Still the key's account alone, with its flags.
  auto again = key_login();
  ASSERT_EQ(again.status, 200);
  EXPECT_TRUE(Flags(again)[3]);
  // Tries once more after the key log-in, with claims otherwise left at their defaults and yet
  // another subject, to show that using the key did not open the account to linking.
  json claims = testkit::IdTokenClaims(kEmail, clock_.load());
  claims["sub"] = "another";
  EXPECT_EQ(
      login_google(kEmail, MintToken(Keys().issuer, testkit::IdTokenHeader(Keys().issuer.kid()), claims))
          .status,
      401);
}

// Many clients unlocking at once: each answered unlock is stored, none is lost in a batch.
TEST_P(ServerTest, ConcurrentUnlocksAreAllKept) {
  std::string token = login(kEmail);
  // Caps the work at 64 markers, eight for each thread. With a larger pack the markers from n on
  // stay locked, and the last loop checks that they do.
  std::size_t n = std::min<std::size_t>(marker_names().size(), 64);
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (std::size_t t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      // Each thread has its own client, so the requests reach the server side by side instead of
      // taking turns on one connection.
      testkit::HttpClient c(server_->url());
      // Thread t takes every eighth marker starting at t: thread 3 unlocks 3, 11, 19 and so on up
      // to 59 when n is 64. No marker is requested twice, so a lost unlock cannot be hidden by
      // another thread's.
      for (std::size_t i = t; i < n; i += 8) {
        auto r = c.post_form(
            {{"cid", "20001"}, {"token", token}, {"marker_id", std::to_string(i)}, {"version", kVersion}});
        if (r.status == 200) ++ok;
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(ok.load(), static_cast<int>(n));
  auto flags = Flags(markers(token));
  for (std::size_t i = 0; i < marker_names().size(); ++i) EXPECT_EQ(flags[i], i < n) << i;
}

// --- ID token checks ---------------------------------------------------------------

struct TokenContext {
  // The time from the fixture's clock, in seconds. The cases place "iat" and "exp" relative to it,
  // which keeps the edges of the permitted skew exact.
  std::int64_t now;
  const TestKeys& keys;
  json header() const { return testkit::IdTokenHeader(keys.issuer.kid()); }
  json claims() const { return testkit::IdTokenClaims(kEmail, now); }
  // Signs with the issuer's key whatever the header claims. A case can thus change the header and
  // still have a signature made over exactly that header. `secret` is for the case that asks for
  // HS256.
  std::string mint(const json& h, const json& c, std::string_view secret = {}) const {
    return MintToken(keys.issuer, h, c, secret);
  }
};

struct TokenCase {
  const char* name;
  // Makes the token when the test runs, not when the table is built, because the fixture's clock
  // does not exist before then.
  std::function<std::string(const TokenContext&)> make;
  bool accepted;
};
// Without this GoogleTest would print the raw bytes of the struct as the parameter's value.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

// Returns the token with one bit changed in the given segment: 0 is the header, 1 the claims, 2
// the signature. The token must have three segments, and the chosen one must not be empty.
std::string FlipBit(const std::string& token, int segment) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = token.find('.', start)) != std::string::npos; start = dot + 1) {
    parts.push_back(token.substr(start, dot - start));
  }
  parts.push_back(token.substr(start));
  // Flip a bit of a decoded byte and encode again, so the segment stays well-formed base64url.
  std::string bytes;
  {
    std::string& s = parts[static_cast<std::size_t>(segment)];
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::uint32_t acc = 0;
    int bits = 0;
    // Collects six bits for each character and emits a byte as soon as eight are there. For "eyJ"
    // the values are 30, 50 and 9: after two characters acc is 1970 with 12 bits, and 1970 >> 4
    // gives 123, '{'; the third gives 34, a double quote. Bits left over at the end are dropped.
    // Older bits shifted out of acc do no harm, since the mask keeps only the newest complete
    // byte.
    for (char c : s) {
      acc = (acc << 6) | static_cast<std::uint32_t>(kAlphabet.find(c));
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        bytes.push_back(static_cast<char>((acc >> bits) & 0xFF));
      }
    }
    // A byte in the middle is changed because a change to the last character of the text might
    // touch only its unused bits and decode to the same bytes.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x04);
    s = testkit::Base64Url(bytes);
  }
  return parts[0] + "." + parts[1] + "." + parts[2];
}

// Takes the object by value, so the caller's header or claims stay as they were and calls can be
// nested.
json Without(json j, const char* member) {
  j.erase(member);
  return j;
}

// A template so that the value keeps its JSON type: true, 1 and "true" are three different claims,
// and the cases depend on that.
template <typename T>
json With(json j, const char* member, T value) {
  j[member] = value;
  return j;
}

// Builds the cases mostly as a valid token with one thing altered, so a refusal points to the
// check for that one thing. "Valid" is the counterpart that proves the unaltered token is
// accepted. The names become part of test names, so they must be unique and contain only letters
// and digits.
std::vector<TokenCase> TokenCases() {
  using C = const TokenContext&;
  // The time cases sit one second either side of a 60-second skew: "exp" at now - 59 passes and at
  // now - 61 fails, and "iat" at now + 59 passes and at now + 61 fails. The expiry cases also move
  // "iat" an hour back, so that the order of the two is not the reason. "ExpBeforeIat" does the
  // opposite: its "exp" at now - 10 is still inside the skew, so only the order can refuse it.
  return {
      {"Valid", [](C t) { return t.mint(t.header(), t.claims()); }, true},
      {"FlippedBitInHeader", [](C t) { return FlipBit(t.mint(t.header(), t.claims()), 0); }, false},
      {"FlippedBitInClaims", [](C t) { return FlipBit(t.mint(t.header(), t.claims()), 1); }, false},
      {"FlippedBitInSignature", [](C t) { return FlipBit(t.mint(t.header(), t.claims()), 2); }, false},
      {"AlgNone", [](C t) { return t.mint(With(t.header(), "alg", "none"), t.claims()); }, false},
      {"AlgMissing", [](C t) { return t.mint(Without(t.header(), "alg"), t.claims()); }, false},
      {"Hs256WithThePublicKeyAsSecret",
       [](C t) { return t.mint(With(t.header(), "alg", "HS256"), t.claims(), t.keys.issuer.public_pem()); },
       false},
      {"Rs384", [](C t) { return t.mint(With(t.header(), "alg", "RS384"), t.claims()); }, false},
      {"Rs512", [](C t) { return t.mint(With(t.header(), "alg", "RS512"), t.claims()); }, false},
      {"Ps256SameKey", [](C t) { return t.mint(With(t.header(), "alg", "PS256"), t.claims()); }, false},
      {"Es256", [](C t) { return MintToken(t.keys.ec, With(t.header(), "alg", "ES256"), t.claims()); },
       false},
      {"Es256UnderItsOwnKid",
       [](C t) { return MintToken(t.keys.ec, testkit::IdTokenHeader(t.keys.ec.kid(), "ES256"), t.claims()); },
       false},
      {"UnknownKid",
       [](C t) {
         // The token is consistent in itself, with the signer's own key id in the header. What
         // refuses it is that the server has no key under that id; the next case borrows a known
         // id, so there the signature has to fail.
         return MintToken(t.keys.stranger, testkit::IdTokenHeader(t.keys.stranger.kid()), t.claims());
       },
       false},
      {"OurKidAnotherKey", [](C t) { return MintToken(t.keys.stranger, t.header(), t.claims()); }, false},
      {"MissingKid", [](C t) { return t.mint(Without(t.header(), "kid"), t.claims()); }, false},
      {"TypNotJwt", [](C t) { return t.mint(With(t.header(), "typ", "at+jwt"), t.claims()); }, false},
      {"CriticalHeader",
       [](C t) { return t.mint(With(t.header(), "crit", json::array({"exp"})), t.claims()); }, false},
      {"WrongAudience", [](C t) { return t.mint(t.header(), With(t.claims(), "aud", "tazo-app2")); }, false},
      {"AudienceListWithUs",
       [](C t) {
         return t.mint(t.header(), With(t.claims(), "aud", json::array({"other", "tazo-app"})));
       },
       true},
      {"AudienceListWithoutUs",
       [](C t) {
         // "tazo-app-x" begins with the accepted audience, so a comparison by prefix or substring
         // would wrongly let it through.
         return t.mint(t.header(), With(t.claims(), "aud", json::array({"other", "tazo-app-x"})));
       },
       false},
      {"AudienceListWithANonString",
       [](C t) {
         // The right audience is in the list, but one element of the wrong type makes the whole
         // claim malformed. The check may not stop at the first match.
         return t.mint(t.header(), With(t.claims(), "aud", json::array({"tazo-app", 7})));
       },
       false},
      {"LookalikeIssuer",
       [](C t) { return t.mint(t.header(), With(t.claims(), "iss", "tazo-gamesvc.example")); }, false},
      {"IssuerCase", [](C t) { return t.mint(t.header(), With(t.claims(), "iss", "Tazo-gamesvc")); }, false},
      {"ExpiredJustPastTheSkew",
       [](C t) { return t.mint(t.header(), With(With(t.claims(), "iat", t.now - 3600), "exp", t.now - 61)); },
       false},
      {"ExpiredJustInsideTheSkew",
       [](C t) { return t.mint(t.header(), With(With(t.claims(), "iat", t.now - 3600), "exp", t.now - 59)); },
       true},
      {"IatInTheFuture",
       [](C t) { return t.mint(t.header(), With(With(t.claims(), "iat", t.now + 61), "exp", t.now + 3600)); },
       false},
      {"IatInsideTheSkew", [](C t) { return t.mint(t.header(), With(t.claims(), "iat", t.now + 59)); }, true},
      {"ExpBeforeIat",
       [](C t) { return t.mint(t.header(), With(With(t.claims(), "iat", t.now), "exp", t.now - 10)); },
       false},
      {"ExpAsFloat",
       [](C t) { return t.mint(t.header(), With(t.claims(), "exp", static_cast<double>(t.now) + 3600.5)); },
       false},
      {"ExpAsString",
       [](C t) { return t.mint(t.header(), With(t.claims(), "exp", std::to_string(t.now + 3600))); }, false},
      {"ExpHuge",
       [](C t) {
         // This number does not fit a signed 64-bit integer. It has to be refused rather than
         // wrapped round or taken as a date far in the future.
         return t.mint(t.header(), With(t.claims(), "exp", std::numeric_limits<std::uint64_t>::max()));
       },
       false},
      {"MissingIss", [](C t) { return t.mint(t.header(), Without(t.claims(), "iss")); }, false},
      {"MissingAud", [](C t) { return t.mint(t.header(), Without(t.claims(), "aud")); }, false},
      {"MissingSub", [](C t) { return t.mint(t.header(), Without(t.claims(), "sub")); }, false},
      // A subject is the player's key in the store: no control bytes (a NUL cut it short on
      // one store and failed the other's statement) and no unbounded length.
      {"SubWithNul",
       [](C t) { return t.mint(t.header(), With(t.claims(), "sub", std::string("ab\0cd", 5))); }, false},
      {"SubWithNewline", [](C t) { return t.mint(t.header(), With(t.claims(), "sub", "ab\ncd")); }, false},
      {"SubOf256Bytes",
       [](C t) { return t.mint(t.header(), With(t.claims(), "sub", std::string(256, '7'))); }, false},
      {"SubOf255Bytes",
       [](C t) { return t.mint(t.header(), With(t.claims(), "sub", std::string(255, '7'))); }, true},
      {"MissingEmail", [](C t) { return t.mint(t.header(), Without(t.claims(), "email")); }, false},
      {"EmailNotVerified", [](C t) { return t.mint(t.header(), With(t.claims(), "email_verified", false)); },
       false},
      {"EmailVerifiedMissing", [](C t) { return t.mint(t.header(), Without(t.claims(), "email_verified")); },
       false},
      {"EmailVerifiedAsText",
       [](C t) { return t.mint(t.header(), With(t.claims(), "email_verified", "true")); }, false},
      {"EmailVerifiedAsNumber", [](C t) { return t.mint(t.header(), With(t.claims(), "email_verified", 1)); },
       false},
      {"MissingIat", [](C t) { return t.mint(t.header(), Without(t.claims(), "iat")); }, false},
      {"MissingExp", [](C t) { return t.mint(t.header(), Without(t.claims(), "exp")); }, false},
      {"EmailMismatch",
       [](C t) { return t.mint(t.header(), With(t.claims(), "email", "other@example.com")); }, false},
      {"DuplicateEmailClaim",
       [](C t) {
         std::string claims = t.claims().dump();
         // A JSON object in memory cannot hold a name twice, so the second "email" is put into the
         // text, right after the opening brace. A parser that keeps the last value would see the
         // matching address and one that keeps the first the other; the signature covers both, so
         // the duplicate itself must be the reason to refuse.
         claims.insert(1, "\"email\":\"other@example.com\",");
         return testkit::MintTokenText(t.keys.issuer, t.header().dump(), claims);
       },
       false},
      {"ClaimsNotAnObject",
       [](C t) { return testkit::MintTokenText(t.keys.issuer, t.header().dump(), "[1,2]"); }, false},
      {"TwoSegments",
       [](C t) {
         std::string tok = t.mint(t.header(), t.claims());
         // Cuts off the last dot together with the signature, leaving just the header and claims.
         return tok.substr(0, tok.rfind('.'));
       },
       false},
      {"FourSegments", [](C t) { return t.mint(t.header(), t.claims()) + ".AAAA"; }, false},
      {"PaddedSignature", [](C t) { return t.mint(t.header(), t.claims()) + "=="; }, false},
      {"Oversized", [](C t) { return t.mint(t.header(), With(t.claims(), "pad", std::string(9000, 'x'))); },
       false},
      {"Empty", [](C) { return std::string(); }, false},
  };
}

class TokenChecks : public StoreTable<TokenCase> {};

TEST_P(TokenChecks, LogInAcceptsOnlyValidTokens) {
  // Each case has its own server and fresh database. That matters for accepted tokens: they use
  // the same e-mail with different subjects, and a player left by an earlier case would turn them
  // away.
  TokenContext ctx{clock_.load(), Keys()};
  auto r = login_google(kEmail, the_case().make(ctx));
  if (the_case().accepted) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["code"], "10003");
  } else {
    // Every bad token gets the same status and code, so the answer does not say which check
    // failed.
    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_EQ(r.json()["code"], "30001");
    EXPECT_EQ(r.json()["data"]["access_token"], "");
  }
}

INSTANTIATE_TEST_SUITE_P(Tokens, TokenChecks,
                         ::testing::Combine(::testing::ValuesIn(AllStores()),
                                            ::testing::ValuesIn(TokenCases())),
                         StoreTableName<TokenCase>);

// --- Refusals --------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  // Gets a valid access token and returns the complete request body as text, which lets a case
  // send something that is not a form at all.
  std::function<std::string(const std::string& access_token)> body;
  unsigned status;
  std::string code;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

std::vector<RefusalCase> RefusalCases() {
  using testkit::EncodeForm;
  // For bodies that need no real token. The fields are captured by value because the returned
  // function outlives this call.
  auto form = [](Fields f) { return [f](const std::string&) { return EncodeForm(f); }; };
  auto with_token = [](Fields f) {
    return [f](const std::string& token) {
      // Works on a copy: the captured fields are const inside the lambda, and the placeholder has
      // to be there again for the next call.
      Fields g = f;
      for (auto& [k, v] : g) {
        if (v == "TOKEN") v = token;
      }
      return EncodeForm(g);
    };
  };
  std::string other_token(43, 'A');  // well-formed, but never issued
  // Several cases have more than one fault, and the expected code fixes which is reported.
  // "OldVersionLogIn" also has a useless token yet expects "30004", so the version is judged
  // before the credentials. A missing version is a malformed request, "40000", while one that
  // cannot be read as a number counts as refused.
  return {
      {"OldVersionLogIn", form({{"cid", "10002"}, {"email", kEmail}, {"version", "0.9.9"}, {"token", "x"}}),
       400, "30004"},
      {"OldVersionKeyLogIn", form({{"cid", "40001"}, {"email", kEmail}, {"version", "0.9"}, {"key", "k"}}),
       400, "30004"},
      {"OldVersionMarkers", with_token({{"cid", "10003"}, {"token", "TOKEN"}, {"version", "0.1"}}), 400,
       "30004"},
      {"OldVersionUnlock",
       with_token({{"cid", "20001"}, {"token", "TOKEN"}, {"marker_id", "0"}, {"version", "0"}}), 400,
       "30004"},
      {"VersionNotANumber", form({{"cid", "10003"}, {"token", "x"}, {"version", "latest"}}), 400, "30004"},
      {"MissingVersion", form({{"cid", "10003"}, {"token", "x"}}), 400, "40000"},
      {"MalformedEscape", [](const std::string&) { return std::string("cid=10003&token=%zz&version=1.0.0"); },
       400, "40000"},
      {"BinaryBody", [](const std::string&) { return std::string("\x01\x02\xff&&==", 8); }, 400, "40000"},
      {"EmptyBody", [](const std::string&) { return std::string(); }, 400, "40000"},
      {"JsonBody", [](const std::string&) { return std::string(R"({"cid":"10003"})"); }, 400, "40000"},
      {"DuplicateCid",
       with_token({{"cid", "10003"}, {"cid", "20001"}, {"token", "TOKEN"}, {"version", "1.0.0"}}), 400,
       "40000"},
      {"UnknownCid", form({{"cid", "99999"}, {"version", "1.0.0"}}), 400, "40002"},
      {"MissingToken", form({{"cid", "10003"}, {"version", "1.0.0"}}), 400, "40000"},
      {"MissingMarkerId", with_token({{"cid", "20001"}, {"token", "TOKEN"}, {"version", "1.0.0"}}), 400,
       "40000"},
      {"LogInWithoutEmail", form({{"cid", "10002"}, {"version", "1.0.0"}, {"token", "x"}}), 400, "40000"},
      {"LogInWithBadEmail",
       form({{"cid", "40001"}, {"email", "no at sign"}, {"version", "1.0.0"}, {"key", "k"}}), 400, "40000"},
      {"LogInWithAnEmailThatIsNotUtf8",
       form({{"cid", "40001"}, {"email", "jos\xe9@example.com"}, {"version", "1.0.0"}, {"key", "k"}}), 400,
       "40000"},
      {"UnknownMarkerName",
       with_token(
           {{"cid", "20001"}, {"token", "TOKEN"}, {"marker_id", "Rare_Nobody_0_1"}, {"version", "1.0.0"}}),
       400, "20002"},
      {"MarkerNumberPastTheEnd",
       with_token({{"cid", "20001"}, {"token", "TOKEN"}, {"marker_id", "100000"}, {"version", "1.0.0"}}), 400,
       "20002"},
      {"NegativeMarkerNumber",
       with_token({{"cid", "20001"}, {"token", "TOKEN"}, {"marker_id", "-1"}, {"version", "1.0.0"}}), 400,
       "20002"},
      {"UnlockWithBadToken",
       form({{"cid", "20001"}, {"token", "not-a-token"}, {"marker_id", "0"}, {"version", "1.0.0"}}), 401,
       "30003"},
      {"UnlockWithUnissuedToken",
       form({{"cid", "20001"}, {"token", other_token}, {"marker_id", "0"}, {"version", "1.0.0"}}), 401,
       "30003"},
      {"MarkersWithUnissuedToken", form({{"cid", "10003"}, {"token", other_token}, {"version", "1.0.0"}}),
       401, "30003"},
      {"MarkersWithIdToken",
       form({{"cid", "10003"}, {"token", "eyJhbGciOiJSUzI1NiJ9.e30.AAAA"}, {"version", "1.0.0"}}), 401,
       "30003"},
  };
}

class Refusals : public StoreTable<RefusalCase> {};

TEST_P(Refusals, AnswerAFailureStatusAndTheirOwnCode) {
  // The log-in serves twice: some bodies need a live token, and the last check uses it to see that
  // the refused request did not end the session.
  std::string token = login(kEmail);
  auto r = client_->post(the_case().body(token));
  EXPECT_EQ(r.status, static_cast<int>(the_case().status)) << r.body;
  ExpectWireForm(r, 0);
  EXPECT_EQ(r.json()["code"], the_case().code);
  // The app reads "30004" anywhere in a failure body as a refused version.
  EXPECT_EQ(r.body.find("30004") != std::string::npos, the_case().code == "30004") << r.body;
  // The server is still there and the session unharmed.
  EXPECT_EQ(markers(token).status, 200);
}

INSTANTIATE_TEST_SUITE_P(Requests, Refusals,
                         ::testing::Combine(::testing::ValuesIn(AllStores()),
                                            ::testing::ValuesIn(RefusalCases())),
                         StoreTableName<RefusalCase>);

TEST_P(ServerTest, AcceptedVersionsAreASetting) {
  Config c = base_config();
  c.accepted_versions = {"1.0.0", "2.1"};
  start(c);
  auto with_version = [&](const char* v) {
    // The token has the right form but was never issued, so the code tells how far the request
    // got: "30003" means the version passed and the token failed, "30004" that the version was
    // refused.
    return post({{"cid", "10003"}, {"token", std::string(43, 'A')}, {"version", v}}).json()["code"];
  };
  EXPECT_EQ(with_version("2.1.0"), "30003");  // served: the token is what fails
  EXPECT_EQ(with_version("1.0.0"), "30003");
  // 1.5.0 lies between the two accepted versions and is still refused, so the setting is a list of
  // versions and not a range.
  EXPECT_EQ(with_version("1.5.0"), "30004");
  EXPECT_EQ(with_version("3.0"), "30004");
}

// --- Start-up ------------------------------------------------------------------------

TEST_P(ServerTest, RefusesToStartWithoutAUsableContentPackOrKey) {
  Config missing = base_config();
  missing.content_path = dir_.str("no-such-pack.json");
  // The settings are checked in the constructor, so no start() is needed. The fixture's own server
  // keeps running meanwhile.
  EXPECT_THROW(Server{missing}, StartError);

  Config malformed = base_config();
  malformed.content_path = dir_.str("bad-pack.json");
  // This is valid JSON with the expected outer members, but the marker name is a number. The
  // pack's contents must be checked, not just its syntax.
  std::ofstream(malformed.content_path) << R"({"characters": [], "medallions": [{"marker_name": 5}]})";
  EXPECT_THROW(Server{malformed}, StartError);

  Config bad_key = base_config();
  bad_key.public_key_files = {dir_.str("not-a-key.pem")};
  std::ofstream(bad_key.public_key_files[0])
      << "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";
  EXPECT_THROW(Server{bad_key}, StartError);

  Config ec_key = base_config();
  ec_key.public_key_files = {dir_.str("ec.pem")};
  // A readable public key of the wrong kind: ID tokens are accepted with RS256 only, so an EC key
  // has to be refused at start-up rather than at the first log-in.
  std::ofstream(ec_key.public_key_files[0]) << Keys().ec.public_pem();
  EXPECT_THROW(Server{ec_key}, StartError);

  Config versions = base_config();
  versions.min_version = "v1";
  EXPECT_THROW(Server{versions}, StartError);

  // A database that cannot be opened; the message names it without its password.
  Config unreachable = base_config();
  // SQLite can create a missing file but not a missing folder, hence the path. For PostgreSQL the
  // cluster is running and reached through its socket folder, and the database name is what does
  // not exist.
  unreachable.database_path =
      store_kind() == StoreKind::kSqlite
          ? dir_.str("no-such-folder/server.db")
          : "postgresql://tazo:Secret-Pw-9@/no_such_database?host=" + TestCluster().folder();
  try {
    // The braces matter: with parentheses this statement would declare a new variable called
    // `unreachable` instead of building a server from the settings.
    Server{unreachable};
    ADD_FAILURE() << "started on a database that cannot be opened";
  } catch (const StartError& e) {
    EXPECT_EQ(std::string(e.what()).find("Secret-Pw-9"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(store_kind() == StoreKind::kSqlite ? "no-such-folder"
                                                                            : "no_such_database"),
              std::string::npos)
        << e.what();
  }

  Config taken = base_config();
  taken.port = server_->port();
  // Construction has to succeed here, because the port is bound only in start(). The fixture's
  // server still holds that port, so the failure is expected from the next line.
  Server second(taken);
  EXPECT_THROW(second.start(), StartError);
}

}  // namespace
}  // namespace tazo::server
