// The unlock outbox on disk: what it keeps across runs, what it does with a damaged file, and
// that a writer killed in the middle of a change leaves the previous content readable.
#include "account/manager/unlock_outbox.hpp"

#include "platform/engine/log.hpp"
#include "testing/temp_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace tazo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Binary mode keeps the bytes exactly as stored, so contents can be compared one to one. A missing
// file reads as an empty string, which is why existence is checked separately where it matters.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// File() only names a path inside the test's own folder and creates nothing, so a test begins
// without an outbox file. The log capture is in place before the test body opens the first box, so
// messages from reading the file are caught too.
class UnlockOutboxTest : public ::testing::Test {
 protected:
  UnlockOutboxTest() { engine::set_console_log(false); }
  fs::path File() const { return UnlockOutbox::FileIn(folder_.path()); }
  // The stream is a temporary that closes at the end of this statement, so the whole text is in
  // the file before the next box reads it. Earlier content is replaced.
  void Write(const std::string& text) const { std::ofstream(File(), std::ios::binary) << text; }
  // Matches lines of level Error only; the same words logged at another level do not count.
  bool LoggedError(const std::string& part) const {
    for (const auto& l : log_.lines())
      if (l.level == engine::LogLevel::Error && l.text.find(part) != std::string::npos) return true;
    return false;
  }

  testing::TempFolder folder_{"outbox-test"};
  engine::LogCapture log_;
};

// An unlock is identified by player and marker together: a repeated pair is refused, and one
// player's marker cannot be removed under another's name.
TEST_F(UnlockOutboxTest, KeepsEachPlayersUnlocksInOrderAcrossRuns) {
  {
    UnlockOutbox box(File());
    EXPECT_TRUE(box.entries().empty());
    EXPECT_TRUE(box.Add("ana@example.org", "Rare_Blaze_0_1"));
    EXPECT_TRUE(box.Add("bo@example.org", "Epic_Nami_1_2"));
    EXPECT_TRUE(box.Add("ana@example.org", "Uncommon_Arka_0_3"));
    EXPECT_FALSE(box.Add("ana@example.org", "Rare_Blaze_0_1")) << "pending already";
  }
  UnlockOutbox again(File());
  EXPECT_THAT(again.Pending("ana@example.org"), ElementsAre("Rare_Blaze_0_1", "Uncommon_Arka_0_3"));
  EXPECT_THAT(again.Pending("bo@example.org"), ElementsAre("Epic_Nami_1_2"));
  EXPECT_THAT(again.Pending("cy@example.org"), IsEmpty());
  EXPECT_TRUE(again.Remove("ana@example.org", "Rare_Blaze_0_1"));
  EXPECT_FALSE(again.Remove("bo@example.org", "Rare_Blaze_0_1")) << "another player's";
  // Opened while the box named again is still alive, so the removal must have reached the disk
  // during Remove itself, not at destruction.
  EXPECT_THAT(UnlockOutbox(File()).Pending("ana@example.org"), ElementsAre("Uncommon_Arka_0_3"));
  EXPECT_THAT(UnlockOutbox(File()).Pending("bo@example.org"), ElementsAre("Epic_Nami_1_2"));

  struct stat st {};
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "it names the player's e-mail";
  EXPECT_THAT(log_.texts(), IsEmpty());
}

// An empty path means there is no file behind the box. An empty player name is accepted as a
// player of its own.
TEST_F(UnlockOutboxTest, WithoutAFileItKeepsUnlocksInMemory) {
  UnlockOutbox box{fs::path()};
  EXPECT_TRUE(box.Add("", "Rare_Blaze_0_1"));
  EXPECT_THAT(box.Pending(""), ElementsAre("Rare_Blaze_0_1"));
  EXPECT_TRUE(box.Remove("", "Rare_Blaze_0_1"));
  EXPECT_THAT(box.Pending(""), IsEmpty());
}

// Each limit is tried one byte above its maximum, the first length that must be refused. A refused
// unlock must not even create the file.
TEST_F(UnlockOutboxTest, ImplausibleUnlocksAreNotKept) {
  UnlockOutbox box(File());
  EXPECT_FALSE(box.Add("ana@example.org", ""));
  EXPECT_FALSE(box.Add("ana@example.org", std::string(kOutboxMaxMarkerBytes + 1, 'a')));
  EXPECT_FALSE(box.Add("ana@example.org", std::string("Rare\nBlaze_0_1")));
  EXPECT_FALSE(box.Add(std::string(kOutboxMaxPlayerBytes + 1, 'a'), "Rare_Blaze_0_1"));
  EXPECT_TRUE(box.entries().empty());
  EXPECT_FALSE(fs::exists(File()));
}

// A repeated entry is not damage: the file stays in use, and the marker keeps the place of its
// first appearance.
TEST_F(UnlockOutboxTest, EntriesListedTwiceAreKeptOnce) {
  Write(R"({"version":1,"pending":[{"player":"a@x.org","marker":"M_a_0_1"},)"
        R"({"player":"a@x.org","marker":"M_a_0_1"},{"player":"a@x.org","marker":"M_a_0_2"}]})");
  EXPECT_THAT(UnlockOutbox(File()).Pending("a@x.org"), ElementsAre("M_a_0_1", "M_a_0_2"));
}

// One unusable file content. why only has to occur somewhere in an error line, so the wording
// around it may change.
struct DamagedCase {
  std::string name;
  std::string content;
  std::string why;  // part of the error line
};
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedOutbox : public UnlockOutboxTest, public ::testing::WithParamInterface<DamagedCase> {};

// Every entry here names the e-mail "leak@example.org", which must not reach the log.
TEST_P(DamagedOutbox, IsSetAsideWhole) {
  const auto& c = GetParam();
  Write(c.content);
  // Reading happens in the constructor, which also moves a damaged file out of the way. The checks
  // below depend on that having been done by the time it returns.
  UnlockOutbox box(File());
  EXPECT_TRUE(box.entries().empty());
  EXPECT_FALSE(fs::exists(File()));
  const fs::path aside = File().string() + ".damaged";
  ASSERT_TRUE(fs::exists(aside));
  // The bytes are compared, not just the file's presence: setting aside must not rewrite or
  // shorten the content.
  EXPECT_EQ(ReadAll(aside), c.content) << "nothing of it is lost";
  EXPECT_TRUE(LoggedError(c.why)) << ::testing::PrintToString(log_.texts());
  for (const auto& t : log_.texts()) EXPECT_THAT(t, Not(HasSubstr("leak@")));
  // The next change starts a good file.
  EXPECT_TRUE(box.Add("ana@example.org", "Rare_Blaze_0_1"));
  EXPECT_THAT(UnlockOutbox(File()).Pending("ana@example.org"), ElementsAre("Rare_Blaze_0_1"));
}

// A correct entry placed inside otherwise damaged files. It shows that good entries are not picked
// out of a bad file, which is refused as a whole.
const std::string kEntry = R"({"player":"leak@example.org","marker":"Rare_Blaze_0_1"})";

// Entries are counted from 1 in the messages, so a bad second element is "entry 2". NulBytes
// passes its length because a plain literal would end at the first NUL: 13 characters, 3 NULs, the
// 16 of the address and the literal's closing NUL make 33. The last case is mostly spaces and no
// JSON either, yet the size must be the reported reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedOutbox,
    ::testing::ValuesIn(std::vector<DamagedCase>{
        {"CutShort", R"({"version":1,"pending":[{"player":"leak@example.org","mar)", "not valid JSON"},
        {"Empty", "", "not valid JSON"},
        {"NulBytes", std::string("{\"version\":1,\0\0\0leak@example.org", 33), "not valid JSON"},
        {"NotAnObject", "[" + kEntry + "]", "not a JSON object"},
        {"OtherVersion", R"({"version":2,"pending":[)" + kEntry + "]}", "version is not 1"},
        {"NoList", R"({"version":1,"pending":{"a":)" + kEntry + "}}", "no pending list"},
        {"EntryNotAnObject", R"({"version":1,"pending":[)" + kEntry + R"(,"leak@example.org"]})",
         "entry 2: not an object"},
        {"MarkerMissing", R"({"version":1,"pending":[{"player":"leak@example.org"}]})", "entry 1: no marker"},
        {"MarkerNotText", R"({"version":1,"pending":[{"player":"leak@example.org","marker":7}]})",
         "entry 1: no marker"},
        {"MarkerEmpty", R"({"version":1,"pending":[{"player":"leak@example.org","marker":""}]})",
         "entry 1: the marker"},
        {"MarkerWithControlCharacter",
         R"({"version":1,"pending":[{"player":"leak@example.org","marker":"Rare\u0000_0_1"}]})",
         "entry 1: the marker"},
        {"PlayerTooLong",
         R"({"version":1,"pending":[{"player":")" + std::string(400, 'a') + R"(","marker":"M_a_0_1"}]})",
         "entry 1: the player"},
        {"TooManyEntries",
         [] {
           std::string s = R"({"version":1,"pending":[)";
           // Running up to and including the limit gives 10001 entries, one too many. An entry
           // takes at most 37 bytes with its comma, about 370000 in total, so the file stays below
           // the 1048576-byte cap and the entry limit is what refuses it. The markers all differ,
           // so none is dropped as a repeat.
           for (std::size_t i = 0; i <= kOutboxMaxEntries; ++i)
             s +=
                 (i ? "," : "") + std::string(R"({"player":"","marker":"M_a_0_)") + std::to_string(i) + "\"}";
           return s + "]}";
         }(),
         "more than 10000 unlocks"},
        {"LargerThanTheCap", std::string(kOutboxMaxFileBytes + 10, ' ') + "leak@example.org",
         "larger than 1048576 bytes"},
    }),
    [](const auto& p) { return p.param.name; });

// A name already taken gets a number after it, so damage found earlier is still there to look at.
TEST_F(UnlockOutboxTest, ASecondDamagedFileDoesNotReplaceTheFirst) {
  Write("first damage");
  (void)UnlockOutbox(File());
  Write("second damage");
  (void)UnlockOutbox(File());
  EXPECT_EQ(ReadAll(File().string() + ".damaged"), "first damage");
  EXPECT_EQ(ReadAll(File().string() + ".damaged.1"), "second damage");
}

// ---- a writer killed with SIGKILL ---------------------------------------------------------

int g_signal_fd = -1;

// Runs in the child at the point where the new content is about to replace the old. It is handed
// only a path, so the pipe comes through g_signal_fd. The 'R' goes out before the wait, telling
// the parent that the writer stands exactly here; the loop is needed because pause() returns after
// a handled signal.
void StopBeforeReplace(const fs::path&) {
  const char c = 'R';
  (void)!::write(g_signal_fd, &c, 1);
  for (;;) ::pause();  // the parent kills us here
}

std::string Nth(int i) { return "Rare_Blaze_0_" + std::to_string(i); }

// Parent and child speak through a pipe, one letter at a time: 'W' when the child is ready to
// write, 'A' after each completed Add, 'R' from the hook just before a replace. The parent kills
// the child after the letter it waits for and then inspects the file.
class KilledWriter : public UnlockOutboxTest {
 protected:
  // The inverse of Nth: for "Rare_Blaze_0_12" it reads what follows the last underscore, 12.
  static int Number(const std::string& marker) { return std::stoi(marker.substr(marker.rfind('_') + 1)); }
  // A forked child that goes on from the file's last unlock i, adding i + 1, i + 2, ... and
  // after each one removing the oldest down to three, so that the file always holds a run of
  // consecutive unlocks.
  pid_t Spawn(bool stop_before_replace, int& read_fd) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    // The child leaves only through SIGKILL or _exit, so it does not return into GoogleTest or run
    // the fixture's destructors on the parent's folder.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      g_signal_fd = fds[1];
      engine::set_console_log(false);
      UnlockOutbox box(File());
      // Works on its own copy of the list, shortened in step with the box, so the loop ends even
      // if a Remove is refused. Each Remove is a separate change of the file and thus another
      // moment at which the kill can land.
      auto trim = [&box] {
        for (auto kept = box.Pending("ana@example.org"); kept.size() > 3; kept.erase(kept.begin()))
          box.Remove("ana@example.org", kept.front());
      };
      // A writer killed between Add and Remove leaves four unlocks. Without this, the next Add
      // would make five and break the limit of four that the parent checks.
      trim();
      const auto pending = box.Pending("ana@example.org");
      // Going on from the last number keeps the run unbroken across writers: after 12 comes 13,
      // and an empty box starts at 1.
      const int first = pending.empty() ? 1 : Number(pending.back()) + 1;
      const char ready = 'W';
      (void)!::write(fds[1], &ready, 1);
      // Set only now, so that replaces made by the trim above pass freely and the first Add is the
      // one that stops.
      if (stop_before_replace) detail::SetOutboxBeforeReplaceHook(&StopBeforeReplace);
      for (int i = first;; ++i) {
        box.Add("ana@example.org", Nth(i));
        // Sent once Add has returned, so a parent that has read 'A' may count on at least one new
        // unlock being in the file.
        const char added = 'A';
        (void)!::write(fds[1], &added, 1);
        trim();
        if (stop_before_replace) ::_exit(5);  // the hook never returns
      }
    }
    ::close(fds[1]);
    read_fd = fds[0];
    return pid;
  }
  // Blocks until a letter arrives. Spawn has closed the parent's copy of the write end, so a child
  // that dies early ends the stream and gives '\0' instead of a hang.
  static char WaitFor(int fd) {
    char c = 0;
    return ::read(fd, &c, 1) == 1 ? c : '\0';
  }
  // SIGKILL cannot be caught, so the writer gets no chance to tidy up. Waiting for it makes sure
  // that it has stopped before the file is read, and leaves no zombie behind.
  static void KillAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  // The file holds one to four consecutive unlocks; returns the last one's number.
  int ExpectConsecutiveRun() {
    UnlockOutbox box(File());
    const auto pending = box.Pending("ana@example.org");
    // Three is the resting size; a fourth is there when the kill fell between an Add and the
    // Remove that follows it.
    EXPECT_GE(pending.size(), 1u);
    EXPECT_LE(pending.size(), 4u);
    if (pending.empty()) return 0;
    const int start = Number(pending.front());
    for (std::size_t k = 0; k < pending.size(); ++k) EXPECT_EQ(pending[k], Nth(start + static_cast<int>(k)));
    return Number(pending.back());
  }
};

TEST_F(KilledWriter, KilledJustBeforeTheReplaceLeavesThePreviousContent) {
  {
    UnlockOutbox box(File());
    box.Add("ana@example.org", Nth(1));
    box.Add("ana@example.org", Nth(2));
  }
  const std::string before = ReadAll(File());
  int fd = -1;
  const pid_t pid = Spawn(/*stop_before_replace=*/true, fd);
  ASSERT_EQ(WaitFor(fd), 'W');
  // No 'A' comes between the two letters, because the first Add is held in the hook and does not
  // return.
  ASSERT_EQ(WaitFor(fd), 'R') << "the writer did not reach the replace";
  KillAndReap(pid);
  ::close(fd);
  EXPECT_EQ(ReadAll(File()), before);
  UnlockOutbox after(File());
  EXPECT_THAT(after.Pending("ana@example.org"), ElementsAre(Nth(1), Nth(2)));
  EXPECT_FALSE(fs::exists(File().string() + ".damaged"));
  // The temporary file the writer left behind is in nobody's way.
  EXPECT_TRUE(after.Add("ana@example.org", Nth(3)));
  EXPECT_THAT(UnlockOutbox(File()).Pending("ana@example.org"), ElementsAre(Nth(1), Nth(2), Nth(3)));
}

TEST_F(KilledWriter, KilledAtAnyMomentLeavesAReadableFile) {
  { UnlockOutbox(File()).Add("ana@example.org", Nth(1)); }
  // A constant seed repeats the same series of delays on every run, though the point each kill
  // hits still depends on scheduling.
  std::mt19937 random(20240611);
  int last = 1;
  for (int round = 0; round < 15; ++round) {
    int fd = -1;
    const pid_t pid = Spawn(/*stop_before_replace=*/false, fd);
    ASSERT_EQ(WaitFor(fd), 'W');
    ASSERT_EQ(WaitFor(fd), 'A');
    // Waits from 0 to 19999 microseconds, so that over the rounds the kill falls at different
    // points of the add and remove loop.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    KillAndReap(pid);
    ::close(fd);
    const int now = ExpectConsecutiveRun();
    // Strictly greater, because 'A' was read before the kill. In the first round the file ends at
    // 1, the child adds 2 and reports it, so the last number must be 2 or more.
    EXPECT_GT(now, last) << "a completed change was lost";
    last = now;
    // Opening the box in ExpectConsecutiveRun would have set a half-written file aside under this
    // name.
    ASSERT_FALSE(fs::exists(File().string() + ".damaged")) << "round " << round;
  }
  EXPECT_FALSE(log_.contains_substring("damaged"));
}

}  // namespace
}  // namespace tazo
