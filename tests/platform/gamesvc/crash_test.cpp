// A writer killed in the middle of a commit must leave the previous version readable. The
// writer is a forked child, killed with SIGKILL by the test.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/gamesvc/detail/files.hpp"
#include "platform/gamesvc/saved_games.hpp"
#include "tests/platform/gamesvc/support.hpp"

namespace gamesvc::test {
namespace {

int g_signal_fd = -1;

void stop_before_replace(const std::filesystem::path&) {
  const char c = 'R';
  (void)!::write(g_signal_fd, &c, 1);
  for (;;) ::pause();  // the parent kills us here
}

// A payload that says what it must look like: its length and its fill come from `seq`.
Bytes payload(std::uint32_t seq) {
  Bytes b(1000 + (seq * 7919) % 50000, static_cast<std::uint8_t>(seq));
  for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seq >> (8 * i));
  return b;
}
std::uint32_t seq_of(const Bytes& b) {
  std::uint32_t seq = 0;
  for (int i = 0; i < 4 && static_cast<std::size_t>(i) < b.size(); ++i)
    seq |= static_cast<std::uint32_t>(b[static_cast<std::size_t>(i)]) << (8 * i);
  return seq;
}

class CrashTest : public ClientTest {
 protected:
  void SetUp() override {
    auto setup = make_client();
    setup->add_account("Ana", "ana@example.org");
  }

  // In the child: commit `first`, tell the parent, then keep committing from `seq` on.
  [[noreturn]] void child_writer(int fd, std::uint32_t first, bool stop_in_second, bool loop) {
    g_signal_fd = fd;
    FrameQueue queue;
    Environment env;
    env.data_folder = data.path();
    env.dispatch = queue.dispatcher();
    env.log = [](LogLevel, const std::string&) {};
    Client client(env, full_config());
    bool ok = false;
    client.authenticate(SignInMode::Prompt, [&](bool s, const std::string&) { ok = s; });
    queue.frame();
    if (!ok) ::_exit(3);
    auto write_one = [&](std::uint32_t seq) {
      SavedGameStatus status = SavedGameStatus::InternalError;
      client.saved_games().open("NewSaveData", ReadSource::NetworkOnly, ConflictResolution::MostRecentlySaved,
                                [&](SavedGameStatus s, SavedGame game) {
                                  if (s != SavedGameStatus::Success) return;
                                  client.saved_games().commit(
                                      game, MetadataUpdate::Builder().with_description("v").build(),
                                      payload(seq), [&](SavedGameStatus c, SavedGame) { status = c; });
                                });
      queue.frame();
      queue.frame();
      if (status != SavedGameStatus::Success) ::_exit(4);
    };
    write_one(first);
    const char c = 'W';
    (void)!::write(fd, &c, 1);
    if (stop_in_second) detail::set_before_replace_hook(&stop_before_replace);
    for (std::uint32_t seq = first + 1; loop || seq == first + 1; ++seq) write_one(seq);
    ::_exit(0);
  }

  pid_t spawn(int& read_fd, std::uint32_t first, bool stop_in_second, bool loop) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      child_writer(fds[1], first, stop_in_second, loop);
    }
    ::close(fds[1]);
    read_fd = fds[0];
    return pid;
  }

  static char wait_for(int fd) {
    char c = 0;
    return ::read(fd, &c, 1) == 1 ? c : '\0';
  }

  static void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended before it was killed";
  }

  Bytes read_back() {
    auto reader = make_client();
    EXPECT_TRUE(sign_in(*reader));
    Bytes out;
    SavedGameStatus rs = SavedGameStatus::InternalError;
    reader->saved_games().open("NewSaveData", ReadSource::NetworkOnly, ConflictResolution::MostRecentlySaved,
                               [&](SavedGameStatus s, SavedGame game) {
                                 EXPECT_EQ(s, SavedGameStatus::Success);
                                 reader->saved_games().read(game, [&](SavedGameStatus r, Bytes b) {
                                   rs = r;
                                   out = std::move(b);
                                 });
                               });
    frames.frame();
    frames.frame();
    EXPECT_EQ(rs, SavedGameStatus::Success);
    return out;
  }
};

TEST_F(CrashTest, KilledBeforeTheReplaceLeavesThePreviousVersion) {
  int fd = -1;
  const pid_t pid = spawn(fd, 1, /*stop_in_second=*/true, /*loop=*/false);
  ASSERT_EQ(wait_for(fd), 'W');
  ASSERT_EQ(wait_for(fd), 'R') << "the second commit reached the replace";
  kill_and_reap(pid);
  ::close(fd);

  const auto saves = data.path() / "gamesvc" / "accounts";
  int temporaries = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(saves))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) ++temporaries;
  EXPECT_EQ(temporaries, 1) << "the complete new version was waiting beside the old one";
  EXPECT_EQ(read_back(), payload(1));
}

TEST_F(CrashTest, KilledAtAnyMomentLeavesAWholeVersion) {
  for (int round = 0; round < 5; ++round) {
    int fd = -1;
    const std::uint32_t first = static_cast<std::uint32_t>(round * 1000 + 1);
    const pid_t pid = spawn(fd, first, false, /*loop=*/true);
    ASSERT_EQ(wait_for(fd), 'W');
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + 7 * round));
    kill_and_reap(pid);
    ::close(fd);
    const Bytes got = read_back();
    ASSERT_GE(got.size(), 4u);
    EXPECT_GE(seq_of(got), first);
    EXPECT_EQ(got, payload(seq_of(got))) << "round " << round << ": a torn or mixed version";
  }
}

}  // namespace
}  // namespace gamesvc::test
