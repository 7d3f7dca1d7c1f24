/*
 * Follows the saved game through its chains of requests: open then read, or open then commit, with
 * a read-back after a write when onFirstInitLogin is set. The tests start a chain with
 * OpenSaveFile, settle until no request is pending, and compare the exact log lines, the
 * SAVEFILE_LOADED notifications and the versions the client holds. A read that finds nothing turns
 * into a write of a default record. Failures, unreadable bytes and empty input must end the chain
 * without touching what is stored.
 */
#include <ctime>
#include <ostream>

#include "account/records/extension_methodes.hpp"
#include "platform/gamesvc/saved_games.hpp"
#include "tests/account/services/support.hpp"

namespace tazo::test {
namespace {

using gamesvc::Fault;
using gamesvc::SavedGameRequest;

const std::string kOpened = "Success Get Savefile";
const std::string kStart = "START SAVE FILE AT {0}";
const std::string kWritten = "Success SaveData Complete!";
const std::string kLoad = "Process Load Savefile";
const std::string kEmpty = "No Save File Found! Create New User Page will be redirected";

// Mixes empty strings with members that are never set, such as googleToken and achieve, so a round
// trip that confused "empty" with "none" would not compare equal.
PlayerDetailInformation SampleRecord() {
  PlayerDetailInformation r;
  r.googleName = "Ana";
  r.userDetail.email = "";
  r.userDetail.keyLoginDummy = "";
  r.userDetail.access_token = "tok";
  r.userDetail.marker = std::vector<bool>{true, false, true};
  return r;
}

class CloudSave : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    initialize_and_sign_in();
  }
  // Stores `record` as the saved game, outside any chain of the record under test.
  void store(const PlayerDetailInformation& record) {
    // A separate record does the writing, so `play` keeps its own state. The notifications and log
    // lines of this write are dropped afterwards, and a test then counts from zero.
    GlobalGooglePlay writer;
    writer.OpenSaveFile(false, writer.SetSavefileToByte(record));
    settle();
    seen.clear();
    capture.clear();
  }
  std::vector<gamesvc::SavedGameVersion> versions() {
    return client().saved_games().versions(GlobalGooglePlay::kSaveFileName);
  }
  // Decodes the last version in the client's list, which bypasses the chain under test and its
  // notifications.
  PlayerDetailInformation stored() {
    const auto v = versions();
    EXPECT_FALSE(v.empty());
    return ExtensionMethodes::ConvertByte(PlayerDetailInformation{}, v.back().data);
  }
  // Null if there is no such notification or if its payload is of another type; the pointer form
  // of any_cast does not throw. It points into `seen`, so it is valid only until that vector
  // changes.
  const PlayerDetailInformation* loaded(std::size_t i = 0) const {
    return seen.size() > i ? std::any_cast<PlayerDetailInformation>(&seen[i].payload) : nullptr;
  }
};

TEST_F(CloudSave, ReadOfAnExistingSaveAnnouncesTheStoredRecord) {
  store(SampleRecord());
  play.OpenSaveFile(true, std::nullopt);
  settle();
  EXPECT_EQ(lines(), (std::vector<std::string>{kOpened, kLoad}));
  ASSERT_EQ(count_seen("SAVEFILE_LOADED"), 1u);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(*loaded(), SampleRecord());
  // The notification comes from a copy of the record made for the chain, so the sender is compared
  // by address and is not `play`.
  EXPECT_NE(seen[0].sender, &play);
}

// Three opens make up this chain: the first finds nothing, the second writes the default and the
// third reads it back. That is why kOpened appears three times but only one notification is
// posted.
TEST_F(CloudSave, EmptySaveWithTheFlagSetWritesTheDefaultAndReadsItBack) {
  play.onFirstInitLogin = true;
  play.OpenSaveFile(true, std::nullopt);
  settle();
  EXPECT_EQ(lines(), (std::vector<std::string>{kOpened, kEmpty, kOpened, kStart, kWritten, kOpened, kLoad}));
  ASSERT_EQ(count_seen("SAVEFILE_LOADED"), 1u);
  PlayerDetailInformation expected;
  // The default record is not blank: it takes the display name of the signed-in player.
  expected.googleName = "Ana";
  EXPECT_EQ(*loaded(), expected);
  EXPECT_EQ(stored(), expected);
  EXPECT_TRUE(play.onFirstInitLogin) << "the chain cleared the flag in its copies only";
}

TEST_F(CloudSave, EmptySaveWithTheFlagClearWritesTheDefaultAndEnds) {
  play.OpenSaveFile(true, std::nullopt);
  settle();
  // The same start as with the flag set, but nothing follows kWritten: no third open, no load and
  // no notification.
  EXPECT_EQ(lines(), (std::vector<std::string>{kOpened, kEmpty, kOpened, kStart, kWritten}));
  EXPECT_EQ(count_seen("SAVEFILE_LOADED"), 0u);
  EXPECT_EQ(stored().googleName, "Ana");
}

TEST_F(CloudSave, WriteWithTheFlagClearEndsAfterTheCommit) {
  play.OpenSaveFile(false, play.SetSavefileToByte(SampleRecord()));
  settle();
  EXPECT_EQ(lines(), (std::vector<std::string>{kOpened, kStart, kWritten}));
  EXPECT_EQ(count_seen("SAVEFILE_LOADED"), 0u);
  EXPECT_EQ(stored(), SampleRecord());
}

TEST_F(CloudSave, WriteWithTheFlagSetReadsBackWhatWasWritten) {
  // A different record is stored first, so reading back the sample proves that the new write
  // replaced it.
  store(PlayerDetailInformation{});
  play.onFirstInitLogin = true;
  play.OpenSaveFile(false, play.SetSavefileToByte(SampleRecord()));
  settle();
  EXPECT_EQ(lines(), (std::vector<std::string>{kOpened, kStart, kWritten, kOpened, kLoad}));
  ASSERT_EQ(count_seen("SAVEFILE_LOADED"), 1u);
  EXPECT_EQ(*loaded(), SampleRecord());
  EXPECT_TRUE(play.onFirstInitLogin);
}

TEST_F(CloudSave, ChangesAfterIssuingDoNotReachTheChain) {
  play.OpenSaveFile(true, std::nullopt);
  play.onFirstInitLogin = true;  // too late for the request just issued
  settle();
  EXPECT_EQ(lines(), (std::vector<std::string>{kOpened, kEmpty, kOpened, kStart, kWritten}));
  EXPECT_EQ(count_seen("SAVEFILE_LOADED"), 0u);
}

TEST_F(CloudSave, DescriptionCarriesTheLocalTimeOfTheCommit) {
  // The commit time has whole seconds, so it is bracketed by clock readings on both sides, with
  // one second of slack at each end.
  const std::time_t before = std::time(nullptr);
  play.OpenSaveFile(false, play.SetSavefileToByte(SampleRecord()));
  settle();
  const std::time_t after = std::time(nullptr);
  const std::string description = versions().back().description;
  ASSERT_EQ(description.rfind("Saved game at ", 0), 0u) << description;
  std::tm tm{};
  // A negative value makes mktime work out for itself whether daylight saving time applies to this
  // local time.
  tm.tm_isdst = -1;
  // 14 is the length of "Saved game at ", so parsing starts at the date. The check below also
  // wants the end of the string there, which rules out trailing text.
  const char* end = strptime(description.c_str() + 14, "%m/%d/%Y %H:%M:%S", &tm);
  ASSERT_TRUE(end && *end == '\0') << description;
  const std::time_t at = std::mktime(&tm);
  EXPECT_GE(at, before - 1);
  EXPECT_LE(at, after + 1);
}

TEST_F(CloudSave, DefaultIsWrittenOncePerChainWhenItReadsBackEmpty) {
  play.onFirstInitLogin = true;
  play.OpenSaveFile(true, std::nullopt);
  // Step until the default write is committed, then take the save away under the chain.
  for (int i = 0; i < 20 && lines().size() < 4; ++i) world.step();
  // kWritten is still missing here: the loop stopped at the frame that logged the start of the
  // write, before its completion was reported.
  ASSERT_EQ(lines(), (std::vector<std::string>{kOpened, kEmpty, kOpened, kStart}));
  gamesvc::SavedGame game;
  game.name = GlobalGooglePlay::kSaveFileName;
  client().saved_games().remove(game, [](gamesvc::SavedGameStatus) {});
  settle();
  // The second read finds nothing again. With the flag still set, writing the default once more
  // could go round without end, so the chain must stop here with its own line and leave no request
  // pending.
  const auto l = lines();
  EXPECT_EQ(l,
            (std::vector<std::string>{kOpened, kEmpty, kOpened, kStart, kWritten, kOpened, kEmpty,
                                      "The new save file still reads back empty; it is not written again"}));
  EXPECT_EQ(client().pending_callbacks(), 0u);
  EXPECT_TRUE(versions().empty());
}

TEST_F(CloudSave, UnreadableBytesAreReportedAndLeftAlone) {
  GlobalGooglePlay writer;
  // Three bytes are enough to count as a save but do not decode as a record, so the read gets past
  // the empty check and fails in the conversion.
  writer.OpenSaveFile(false, ByteArray{1, 2, 3});
  settle();
  capture.clear();
  play.OpenSaveFile(true, std::nullopt);
  settle();
  const auto l = lines();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[1], kLoad);
  // Only the beginning is compared, because the rest of the line gives the reason for the failure.
  EXPECT_EQ(l[2].rfind("The saved game is not a player record: ", 0), 0u) << l[2];
  EXPECT_EQ(count_seen("SAVEFILE_LOADED"), 0u);
  // Unlike an empty save, an unreadable one is not replaced by the default record.
  EXPECT_EQ(versions().back().data, (ByteArray{1, 2, 3}));
}

TEST_F(CloudSave, ForceDeleteRemovesTheSave) {
  store(SampleRecord());
  play.ForceDeleteSaveFile();
  settle();
  EXPECT_EQ(lines(), std::vector<std::string>{"Savefile deleted"});
  EXPECT_TRUE(versions().empty());
}

// CloudSave already derives from ::testing::Test, so only the parameter interface is added here.
// No value and a value of zero length must behave alike.
class CloudSaveOfNoBytes : public CloudSave,
                           public ::testing::WithParamInterface<std::optional<ByteArray>> {};

TEST_P(CloudSaveOfNoBytes, FailsAndLeavesTheSaveAsItWas) {
  store(SampleRecord());
  const auto before = versions();
  // With the flag set, a chain that went on after the refusal would also log a read-back, and the
  // exact comparison of lines would show it.
  play.onFirstInitLogin = true;
  play.OpenSaveFile(false, GetParam());
  settle();
  EXPECT_EQ(lines(),
            std::vector<std::string>{
                "SaveData not written: there are no bytes to save; the saved game is left as it was"});
  // Looks at the capture itself rather than at lines(), because the level is needed and lines()
  // returns text only.
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].level, engine::LogLevel::Error);
  EXPECT_EQ(versions().size(), before.size());
  EXPECT_EQ(stored(), SampleRecord());
  // The next read finds the player's record, not an empty save to replace.
  capture.clear();
  play.OpenSaveFile(true, std::nullopt);
  settle();
  EXPECT_EQ(lines(), (std::vector<std::string>{kOpened, kLoad}));
  ASSERT_TRUE(loaded());
  EXPECT_EQ(*loaded(), SampleRecord());
}

INSTANTIATE_TEST_SUITE_P(Cases, CloudSaveOfNoBytes, ::testing::Values(std::nullopt, ByteArray{}),
                         [](const auto& p) { return p.param ? std::string("Empty") : std::string("None"); });

// One injected fault and the line it must end with. `request` names the step of the chain that
// fails, so a case for Commit has to be a write and a case for Read has to be a read.
struct FailureCase {
  const char* name;
  SavedGameRequest request;
  Fault fault;
  bool read;  // a read chain, else a write chain
  std::string line;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CloudSaveFailures : public CloudSave, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CloudSaveFailures, EndTheChainWithTheirLineAndChangeNothing) {
  const FailureCase& c = GetParam();
  store(SampleRecord());
  const auto before = versions();
  // Injected after store(), whose own open and commit would otherwise meet the fault.
  client().saved_games().inject_fault(c.request, c.fault);
  // Set so that a chain which wrongly went on after a failed commit would read back and post
  // SAVEFILE_LOADED, which is counted below.
  play.onFirstInitLogin = true;
  if (c.read) play.OpenSaveFile(true, std::nullopt);
  else play.OpenSaveFile(false, play.SetSavefileToByte(PlayerDetailInformation{}));
  settle();
  const auto l = lines();
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l.back(), c.line);
  // The line has to be the last one and appear once, so neither a retry nor a second report goes
  // unnoticed.
  EXPECT_EQ(std::count(l.begin(), l.end(), c.line), 1);
  EXPECT_EQ(count_seen("SAVEFILE_LOADED"), 0u);
  EXPECT_EQ(versions().size(), before.size());
  EXPECT_EQ(stored(), SampleRecord());
}

using R = SavedGameRequest;
// A failed open has its own line for each fault, the same for reads and writes in the
// authentication case. Commit and read single out authentication only; their other faults share
// one line each.
const FailureCase kFailures[] = {
    {"OpenReadTimeout", R::Open, Fault::Timeout, true, "Timeout Error Savefile..."},
    {"OpenReadInternal", R::Open, Fault::InternalError, true, "Internal Error Savefile..."},
    {"OpenReadBadInput", R::Open, Fault::BadInput, true, "BadInputError Savefile..."},
    {"OpenReadAuth", R::Open, Fault::AuthenticationError, true, "Please Login before get SaveFile!"},
    {"OpenWriteAuth", R::Open, Fault::AuthenticationError, false, "Please Login before get SaveFile!"},
    {"OpenReadNetworkDown", R::Open, Fault::NetworkDown, true,
     "Problem with open Savefile!, need to delete save game?"},
    {"CommitAuth", R::Commit, Fault::AuthenticationError, false, "Please Login before write SaveFile!"},
    {"CommitTimeout", R::Commit, Fault::Timeout, false, "There's a problem with your Internet Connection..."},
    {"CommitInternal", R::Commit, Fault::InternalError, false,
     "There's a problem with your Internet Connection..."},
    {"CommitNetworkDown", R::Commit, Fault::NetworkDown, false,
     "There's a problem with your Internet Connection..."},
    {"CommitBadInput", R::Commit, Fault::BadInput, false,
     "There's a problem with your Internet Connection..."},
    {"ReadAuth", R::Read, Fault::AuthenticationError, true, "Login First before get SaveFile"},
    {"ReadTimeout", R::Read, Fault::Timeout, true, "Please Check your Internet Connection.."},
    {"ReadInternal", R::Read, Fault::InternalError, true, "Please Check your Internet Connection.."},
    {"ReadNetworkDown", R::Read, Fault::NetworkDown, true, "Please Check your Internet Connection.."},
};
INSTANTIATE_TEST_SUITE_P(All, CloudSaveFailures, ::testing::ValuesIn(kFailures),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(CloudSave, NobodySignedInIsAskedToLogInForReadAndWrite) {
  client().sign_out();
  play.OpenSaveFile(true, std::nullopt);
  settle();
  // One byte is enough to pass the check for empty input, so this write gets as far as the open
  // and fails there for want of a player.
  play.OpenSaveFile(false, ByteArray{1});
  settle();
  EXPECT_EQ(lines(), (std::vector<std::string>{"Please Login before get SaveFile!",
                                               "Please Login before get SaveFile!"}));
}

}  // namespace
}  // namespace tazo::test
