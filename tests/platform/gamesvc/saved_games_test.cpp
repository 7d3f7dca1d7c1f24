/*
 * Drives a client's saved games through open, commit, read and delete against files in a temporary
 * folder. Each fixture helper makes one request, runs one frame so that its callback arrives, and
 * returns the status with the result. A test therefore reads as a plain sequence: sign in, open
 * for a handle, then read or commit with that handle. A successful commit closes its handle, so
 * further work needs a new open. The parameterised part injects one fault per case and then checks
 * that the stored game is still what it was.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <fstream>

#include "platform/gamesvc/saved_games.hpp"
#include "tests/platform/gamesvc/support.hpp"

namespace gamesvc::test {
namespace {

class SavedGamesTest : public ClientTest {
 protected:
  // The account has to exist before the sign-in, because a sign-in on a device without accounts
  // fails. A failed assertion here makes GoogleTest skip the test body, so the tests may rely on
  // Ana being signed in.
  void SetUp() override {
    client = make_client();
    client->add_account("Ana", "ana@example.org");
    ASSERT_TRUE(sign_in(*client));
  }
  // Starts from InternalError and counts the calls, so a callback that is lost or comes twice
  // fails the test. Capturing locals by reference works because the frame runs the callback before
  // this function returns.
  std::pair<SavedGameStatus, SavedGame> open(Client& c, const std::string& name = "NewSaveData",
                                             ReadSource source = ReadSource::NetworkOnly) {
    std::pair<SavedGameStatus, SavedGame> out{SavedGameStatus::InternalError, {}};
    int calls = 0;
    c.saved_games().open(name, source, ConflictResolution::MostRecentlySaved,
                         [&](SavedGameStatus s, SavedGame g) {
                           ++calls;
                           out = {s, std::move(g)};
                         });
    frames.frame();
    EXPECT_EQ(calls, 1);
    return out;
  }
  // Needs a handle from open(). The returned game describes the version just written and is not
  // open itself, so it can't serve for the next commit. Without a callback the status stays
  // InternalError and can't pass for Success.
  std::pair<SavedGameStatus, SavedGame> commit(Client& c, const SavedGame& game, const Bytes& bytes,
                                               const std::string& description = "d") {
    std::pair<SavedGameStatus, SavedGame> out{SavedGameStatus::InternalError, {}};
    c.saved_games().commit(game, MetadataUpdate::Builder().with_description(description).build(), bytes,
                           [&](SavedGameStatus s, SavedGame g) {
                             out = {s, std::move(g)};
                           });
    frames.frame();
    return out;
  }
  std::pair<SavedGameStatus, Bytes> read(Client& c, const SavedGame& game) {
    std::pair<SavedGameStatus, Bytes> out{SavedGameStatus::InternalError, {}};
    c.saved_games().read(game, [&](SavedGameStatus s, Bytes b) { out = {s, std::move(b)}; });
    frames.frame();
    return out;
  }
  // Opens a new handle each time, because an older one would still read the version it was opened
  // on. This open uses the network source, so it would also use up a fault still waiting for an
  // open.
  Bytes saved_now(Client& c) {
    auto [s, game] = open(c);
    EXPECT_EQ(s, SavedGameStatus::Success);
    return read(c, game).second;
  }

  // Destroyed before the members of ClientTest, as a derived class's members go first. The
  // environment given to the client holds callbacks into that base's frame queue and log.
  std::unique_ptr<Client> client;
};

// A name that was never saved opens successfully as version 0 with no bytes, and the first commit
// makes it version 1.
TEST_F(SavedGamesTest, NewGameOpensEmptyAndCommitsSurviveAReopenOfTheLayer) {
  auto [s, game] = open(*client);
  ASSERT_EQ(s, SavedGameStatus::Success);
  EXPECT_TRUE(game.is_open);
  EXPECT_EQ(game.version, 0);
  EXPECT_EQ(read(*client, game), std::make_pair(SavedGameStatus::Success, Bytes{}));

  auto [cs, written] = commit(*client, game, {1, 2, 3}, "Saved game at now");
  ASSERT_EQ(cs, SavedGameStatus::Success);
  EXPECT_FALSE(written.is_open);
  EXPECT_EQ(written.version, 1);
  EXPECT_EQ(written.description, "Saved game at now");

  // The first client is gone before the second is made, so what the second finds can only come
  // from the data folder, which belongs to the fixture. The new client starts signed out and has
  // to sign in again.
  client.reset();
  auto reopened = make_client();
  ASSERT_TRUE(sign_in(*reopened));
  auto [s2, again] = open(*reopened);
  ASSERT_EQ(s2, SavedGameStatus::Success);
  EXPECT_EQ(again.version, 1);
  EXPECT_EQ(again.description, "Saved game at now");
  EXPECT_EQ(read(*reopened, again).second, (Bytes{1, 2, 3}));
}

// Both handles start from version 0. The second handle commits {2} first and the first handle
// commits {1} after it, so {1} is the newest save and wins, although its handle is the older one.
TEST_F(SavedGamesTest, MostRecentlySavedWinsAConflictAndOldVersionsAreBounded) {
  auto [s1, first] = open(*client);
  auto [s2, second] = open(*client);
  ASSERT_EQ(commit(*client, second, {2}).first, SavedGameStatus::Success);
  ASSERT_EQ(commit(*client, first, {1}).first, SavedGameStatus::Success);
  EXPECT_EQ(saved_now(*client), Bytes{1}) << "the handle opened first was committed last";
  const auto versions = client->saved_games().versions("NewSaveData");
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[1].base_version, 0) << "both commits started from the empty game";
  // Strictly later, even if both commits fall within the same millisecond: equal times would leave
  // no most recently saved version to choose.
  EXPECT_GT(versions[1].saved_at_ms, versions[0].saved_at_ms);

  // Ten more commits bring the total to twelve, and the list must have been cut to kKeptVersions.
  // The last value written is 19, and reading it back shows that the trimming spared the newest
  // version.
  for (std::uint8_t i = 10; i < 20; ++i)
    ASSERT_EQ(commit(*client, open(*client).second, {i}).first, SavedGameStatus::Success);
  EXPECT_EQ(client->saved_games().versions("NewSaveData").size(), kKeptVersions);
  EXPECT_EQ(saved_now(*client), Bytes{19});
}

// The reader opens on {1}, then another handle commits {2}. The reader must still get {1}, so a
// commit can't change data under a handle that is already open.
TEST_F(SavedGamesTest, HandleReadsTheVersionItOpened) {
  ASSERT_EQ(commit(*client, open(*client).second, {1}).first, SavedGameStatus::Success);
  auto [s, reader] = open(*client);
  ASSERT_EQ(commit(*client, open(*client).second, {2}).first, SavedGameStatus::Success);
  EXPECT_EQ(read(*client, reader).second, Bytes{1});
}

// Bo opens the same name and gets an empty game, so names are kept apart by account. Ana's handle
// is still open when Bo signs in, and using it then is an authentication error, not bad input.
TEST_F(SavedGamesTest, GamesBelongToTheirAccount) {
  ASSERT_EQ(commit(*client, open(*client).second, {7}).first, SavedGameStatus::Success);
  auto [s, anas_handle] = open(*client);
  client->add_account("Bo", "bo@example.org");
  client->set_sign_in_outcome(SignInOutcome::signed_in("bo@example.org"));
  ASSERT_TRUE(sign_in(*client));
  EXPECT_EQ(saved_now(*client), Bytes{}) << "Bo has no saved game";
  EXPECT_EQ(commit(*client, anas_handle, {8}).first, SavedGameStatus::AuthenticationError);
}

// One row of the fault table: the fault is queued for the given request, and that request must end
// with the expected status. The source matters for the open alone.
struct FaultCase {
  const char* name;
  SavedGameRequest request;
  Fault fault;
  ReadSource source;
  SavedGameStatus expected;
};
// GoogleTest finds this by argument lookup when it prints a parameter. Without it a failure would
// show the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class SavedGameFaults : public SavedGamesTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SavedGameFaults, InjectedFaultEndsOneRequestAndChangesNothing) {
  const FaultCase& c = GetParam();
  ASSERT_EQ(commit(*client, open(*client).second, {1}).first, SavedGameStatus::Success);
  // Queued after the first commit, so that the open and commit which prepare the stored game don't
  // use it up.
  client->saved_games().inject_fault(c.request, c.fault);

  // No row expects Success, so a delete whose callback is lost leaves this value and fails the
  // comparison below.
  SavedGameStatus got = SavedGameStatus::Success;
  auto [os, game] = open(*client, "NewSaveData", c.source);
  if (c.request == SavedGameRequest::Open) {
    got = os;
  } else {
    // A fault queued for another kind of request must leave the open alone, which also provides
    // the handle that the faulty request needs.
    ASSERT_EQ(os, SavedGameStatus::Success);
    if (c.request == SavedGameRequest::Commit) got = commit(*client, game, {2}).first;
    if (c.request == SavedGameRequest::Read) got = read(*client, game).first;
    if (c.request == SavedGameRequest::Delete) {
      client->saved_games().remove(game, [&](SavedGameStatus s) { got = s; });
      frames.frame();
    }
  }
  EXPECT_EQ(got, c.expected) << to_string(got);
  // This read starts with a new open, so it also shows that the fault was spent on one request and
  // doesn't hit the next.
  EXPECT_EQ(saved_now(*client), Bytes{1}) << "the stored game is unchanged";
  EXPECT_EQ(client->saved_games().versions("NewSaveData").size(), 1u);
}

using R = SavedGameRequest;
using S = SavedGameStatus;
// The status mostly carries the name of its fault; NetworkDown is the exception and is reported as
// NetworkError.
const FaultCase kFaults[] = {
    {"OpenTimeout", R::Open, Fault::Timeout, ReadSource::NetworkOnly, S::Timeout},
    {"OpenInternal", R::Open, Fault::InternalError, ReadSource::NetworkOnly, S::InternalError},
    {"OpenNetworkDown", R::Open, Fault::NetworkDown, ReadSource::NetworkOnly, S::NetworkError},
    {"OpenBadInput", R::Open, Fault::BadInput, ReadSource::NetworkOnly, S::BadInput},
    {"OpenAuth", R::Open, Fault::AuthenticationError, ReadSource::NetworkOnly, S::AuthenticationError},
    {"CommitTimeout", R::Commit, Fault::Timeout, ReadSource::NetworkOnly, S::Timeout},
    {"CommitInternal", R::Commit, Fault::InternalError, ReadSource::NetworkOnly, S::InternalError},
    {"CommitNetworkDown", R::Commit, Fault::NetworkDown, ReadSource::NetworkOnly, S::NetworkError},
    {"ReadTimeout", R::Read, Fault::Timeout, ReadSource::NetworkOnly, S::Timeout},
    {"ReadInternal", R::Read, Fault::InternalError, ReadSource::NetworkOnly, S::InternalError},
    {"ReadNetworkDown", R::Read, Fault::NetworkDown, ReadSource::NetworkOnly, S::NetworkError},
    {"DeleteNetworkDown", R::Delete, Fault::NetworkDown, ReadSource::NetworkOnly, S::NetworkError},
};
// The names become part of the test names, so they have to be unique and made of characters that
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(All, SavedGameFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The same fault ends a NetworkOnly open with NetworkError, as the OpenNetworkDown row shows. With
// CacheOrNetwork the open succeeds, and the handle it gives can be read.
TEST_F(SavedGamesTest, CacheServesAnOpenWhileTheNetworkIsDown) {
  ASSERT_EQ(commit(*client, open(*client).second, {5}).first, SavedGameStatus::Success);
  client->saved_games().inject_fault(SavedGameRequest::Open, Fault::NetworkDown);
  auto [s, game] = open(*client, "NewSaveData", ReadSource::CacheOrNetwork);
  ASSERT_EQ(s, SavedGameStatus::Success);
  EXPECT_EQ(read(*client, game).second, Bytes{5});
}

// Faults for one kind of request form a queue: the first injected is the first to strike, and the
// third open finds none left.
TEST_F(SavedGamesTest, FaultsAreUsedUpOneRequestAtATime) {
  client->saved_games().inject_fault(SavedGameRequest::Open, Fault::Timeout);
  client->saved_games().inject_fault(SavedGameRequest::Open, Fault::InternalError);
  EXPECT_EQ(open(*client).first, SavedGameStatus::Timeout);
  EXPECT_EQ(open(*client).first, SavedGameStatus::InternalError);
  EXPECT_EQ(open(*client).first, SavedGameStatus::Success);
}

TEST_F(SavedGamesTest, BadRequestsAreRefused) {
  EXPECT_EQ(open(*client, "").first, SavedGameStatus::BadInput);
  EXPECT_EQ(open(*client, "../escape").first, SavedGameStatus::BadInput);
  EXPECT_EQ(open(*client, std::string(101, 'a')).first, SavedGameStatus::BadInput);

  auto [s, game] = open(*client);
  EXPECT_EQ(commit(*client, game, Bytes(kMaxSavedGameBytes + 1)).first, SavedGameStatus::BadInput);
  EXPECT_EQ(commit(*client, game, {1}, std::string(kMaxDescriptionLength + 1, 'x')).first,
            SavedGameStatus::BadInput);
  // The two refused commits above must have left the handle open, since this one uses it again and
  // succeeds.
  ASSERT_EQ(commit(*client, game, {1}).first, SavedGameStatus::Success);
  EXPECT_EQ(commit(*client, game, {2}).first, SavedGameStatus::BadInput) << "a commit closes it";
  EXPECT_EQ(read(*client, game).first, SavedGameStatus::BadInput);
  // The struct claims to be open but carries a handle number that no open gave out. The flag in
  // the caller's copy therefore isn't enough to be let in.
  EXPECT_EQ(read(*client, SavedGame{"NewSaveData", "", 1, 0, true, 999}).first, SavedGameStatus::BadInput)
      << "unknown handle";
  EXPECT_EQ(saved_now(*client), Bytes{1});
}

// The handle is opened while Ana is signed in, so the later errors come from the missing sign-in
// and not from a bad handle.
TEST_F(SavedGamesTest, NobodySignedInIsAnAuthenticationError) {
  auto [s, game] = open(*client);
  client->sign_out();
  EXPECT_EQ(open(*client).first, SavedGameStatus::AuthenticationError);
  EXPECT_EQ(commit(*client, game, {1}).first, SavedGameStatus::AuthenticationError);
  EXPECT_EQ(read(*client, game).first, SavedGameStatus::AuthenticationError);
}

TEST_F(SavedGamesTest, SavedGamesMustBeEnabled) {
  // Works on the same data folder, so Ana's account from SetUp is there to sign in with. Only
  // enable_saved_games is what the open lacks.
  auto plain = make_client(Configuration::Builder().request_email().build());
  ASSERT_TRUE(sign_in(*plain));
  EXPECT_EQ(open(*plain).first, SavedGameStatus::InternalError);
  EXPECT_TRUE(logged("saved games are not enabled"));
}

TEST_F(SavedGamesTest, DamagedFileIsAnInternalErrorAndIsLeftAlone) {
  ASSERT_EQ(commit(*client, open(*client).second, {1}).first, SavedGameStatus::Success);
  const Profile ana = client->accounts().front();
  const auto file = data.path() / "gamesvc" / "accounts" / ana.subject / "saves" / "NewSaveData.json";
  // In turn: a version without its other fields, a number where the list belongs, bytes that
  // aren't JSON, and a complete entry whose data isn't Base64.
  for (const char* damage : {"{\"versions\": [{\"version\": 1}]}", "{\"versions\": 3}", "\x01\x02",
                             "{\"versions\":[{\"version\":1,\"base_version\":0,\"saved_at_ms\":1,"
                             "\"description\":\"\",\"data\":\"@@@@\"}]}"}) {
    // The temporary stream closes at the end of this statement, so the damage is on disk before
    // the open reads it.
    std::ofstream(file, std::ios::trunc) << damage;
    // Cleared in each round, or the file name logged in an earlier round would satisfy the check.
    log.clear();
    EXPECT_EQ(open(*client).first, SavedGameStatus::InternalError) << damage;
    EXPECT_TRUE(logged("NewSaveData.json")) << "the error names the file";
    std::ifstream in(file);
    // The open must not replace or reset a file it can't read; the content has to come back byte
    // for byte.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damage);
  }
}

// After the delete the list of versions is empty, the handle used for it is refused as bad input,
// and a new open gives an empty game again.
TEST_F(SavedGamesTest, DeleteRemovesEveryVersion) {
  ASSERT_EQ(commit(*client, open(*client).second, {1}).first, SavedGameStatus::Success);
  auto [s, game] = open(*client);
  SavedGameStatus got = SavedGameStatus::InternalError;
  client->saved_games().remove(game, [&](SavedGameStatus st) { got = st; });
  frames.frame();
  EXPECT_EQ(got, SavedGameStatus::Success);
  EXPECT_TRUE(client->saved_games().versions("NewSaveData").empty());
  EXPECT_EQ(read(*client, game).first, SavedGameStatus::BadInput) << "its handles are gone";
  EXPECT_EQ(saved_now(*client), Bytes{});
}

}  // namespace
}  // namespace gamesvc::test
