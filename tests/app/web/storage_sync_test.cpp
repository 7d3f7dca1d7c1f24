// The data folder's sync to the browser's storage: when a flush starts, that writes during one
// are not lost, that a failed one is tried again, and that the page's file system tells of
// every kind of change under the folder (the engine's atomic writes among them) and of none
// elsewhere.
#include "app/web/storage_sync.hpp"

#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/settings.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tazo::web::StorageSync;

// A flush that ends when the test says.
struct FakeStorage {
  std::vector<std::function<void(bool, const std::string&)>> running;
  int started = 0;
  StorageSync::Flush flush() {
    return [this](std::function<void(bool, const std::string&)> done) {
      ++started;
      running.push_back(std::move(done));
    };
  }
  void finish(bool ok) {
    auto done = std::move(running.front());
    running.erase(running.begin());
    done(ok, ok ? "" : "QuotaExceededError");
  }
};

TEST(StorageSync, NothingWrittenNothingFlushed) {
  FakeStorage store;
  StorageSync sync(store.flush());
  for (int i = 0; i < 5; ++i) sync.end_of_frame();
  EXPECT_EQ(store.started, 0);
}

TEST(StorageSync, AFrameThatWroteFlushesOnceAtItsEnd) {
  FakeStorage store;
  StorageSync sync(store.flush());
  sync.changed();
  sync.changed();
  EXPECT_EQ(store.started, 0);  // not in the middle of the frame
  sync.end_of_frame();
  EXPECT_EQ(store.started, 1);
  store.finish(true);
  sync.end_of_frame();
  EXPECT_EQ(store.started, 1);
  EXPECT_FALSE(sync.dirty());
}

TEST(StorageSync, AWriteDuringAFlushIsFlushedAfterIt) {
  FakeStorage store;
  StorageSync sync(store.flush());
  sync.changed();
  sync.end_of_frame();
  sync.changed();  // lands while the first flush runs: that one may not carry it
  sync.end_of_frame();
  EXPECT_EQ(store.started, 1);  // one flush at a time
  store.finish(true);
  sync.end_of_frame();
  EXPECT_EQ(store.started, 2);
  store.finish(true);
  EXPECT_FALSE(sync.dirty());
}

// Frames until the sync starts its next flush (at most `limit`).
int FramesUntilAFlush(StorageSync& sync, FakeStorage& store, int limit) {
  const int before = store.started;
  for (int n = 1; n <= limit; ++n) {
    sync.end_of_frame();
    if (store.started > before) return n;
  }
  return -1;
}

TEST(StorageSync, AFailedFlushIsTriedAgainAfterAPauseThatGrowsAndSaysWhyOnce) {
  engine::LogCapture log;
  FakeStorage store;
  StorageSync sync(store.flush());
  sync.changed();
  sync.end_of_frame();
  store.finish(false);
  EXPECT_TRUE(sync.dirty());  // nothing written is forgotten
  EXPECT_EQ(FramesUntilAFlush(sync, store, 10000), StorageSync::kFirstRetryFrames);
  store.finish(false);
  EXPECT_EQ(FramesUntilAFlush(sync, store, 10000), 2 * StorageSync::kFirstRetryFrames);
  for (int i = 0; i < 10; ++i) {
    store.finish(false);
    ASSERT_LE(FramesUntilAFlush(sync, store, 10000), StorageSync::kMaxRetryFrames);
  }
  store.finish(true);
  EXPECT_FALSE(sync.dirty());
  EXPECT_EQ(sync.failures(), 12u);
  // Back to flushing at the end of the frame that wrote.
  sync.changed();
  EXPECT_EQ(FramesUntilAFlush(sync, store, 10), 1);
  int warnings = 0;
  for (const auto& l : log.lines())
    if (l.text.find("QuotaExceededError") != std::string::npos) ++warnings;
  EXPECT_EQ(warnings, 1);
}

// The page's file system (in memory here, as in the page before its mirror) tells the sync of
// each change under the data folder.
FakeStorage& Store() {
  static FakeStorage s;
  return s;
}
StorageSync& Sync() {
  static StorageSync s(Store().flush());
  return s;
}
// Settles whatever came before: a case's own preparation, or the case before it.
void Settle() {
  Sync().end_of_frame();
  while (!Store().running.empty()) Store().finish(true);
}

class WatchedFolder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::create_directories("/data");
    fs::create_directories("/elsewhere");
    tazo::web::WatchDataFolder("/data", &Sync());
  }
  void SetUp() override {
    Settle();
    ASSERT_FALSE(Sync().dirty());
  }
};

struct ChangeCase {
  std::string name;
  std::function<void()> change;
  bool under_data;
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class WatchedChange : public WatchedFolder, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(WatchedChange, MarksTheFolderChangedOnlyUnderIt) {
  GetParam().change();
  EXPECT_EQ(Sync().dirty(), GetParam().under_data);
}

INSTANTIATE_TEST_SUITE_P(Cases, WatchedChange,
                         ::testing::ValuesIn(std::vector<ChangeCase>{
                             {"WriteUnderData", [] { Write("/data/a.txt", "x"); }, true},
                             {"WriteInASubfolder",
                              [] {
                                fs::create_directories("/data/gamesvc/saves");
                                Settle();
                                Write("/data/gamesvc/saves/s.bin", "y");
                              },
                              true},
                             {"EngineAtomicWrite",
                              [] { engine::write_file_atomic("/data/settings.json", "{}"); }, true},
                             {"RenameIntoData",
                              [] {
                                Write("/elsewhere/t.tmp", "z");
                                Settle();
                                fs::rename("/elsewhere/t.tmp", "/data/t.txt");
                              },
                              true},
                             {"Remove",
                              [] {
                                Write("/data/gone.txt", "z");
                                Settle();
                                fs::remove("/data/gone.txt");
                              },
                              true},
                             {"NewFolder", [] { fs::create_directories("/data/new/deeper"); }, true},
                             {"TruncateOnOpen",
                              [] {
                                Write("/data/trunc.txt", "long text");
                                Settle();
                                std::ofstream(std::string("/data/trunc.txt"), std::ios::trunc).close();
                              },
                              true},
                             {"WriteElsewhere", [] { Write("/elsewhere/b.txt", "x"); }, false},
                             {"ReadUnderData",
                              [] {
                                Write("/data/r.txt", "x");
                                Settle();
                                std::ifstream in("/data/r.txt");
                                std::string s;
                                in >> s;
                              },
                              false},
                             {"FolderWhoseNameOnlyStartsTheSame", [] { Write("/database.txt", "x"); }, false},
                         }),
                         [](const auto& p) { return p.param.name; });

TEST_F(WatchedFolder, EngineSettingsSavedInAFrameReachStorageAtItsEnd) {
  engine::set_console_log(false);
  engine::EngineOptions o;
  o.data_folder = "/data";
  engine::Engine e(o);
  Settle();
  const int before = Store().started;
  e.settings().set_int("sound", 1);
  e.step();
  Sync().end_of_frame();
  EXPECT_EQ(Store().started, before + 1);
}

}  // namespace
