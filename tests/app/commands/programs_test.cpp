// The `tazo` command line as programs: which libraries each one loads at start, how `tazo`
// starts the commands that are programs of their own, and the tools' file writes.
#include "testing/run_program.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using tazo::testing::RunProgram;

const std::string kApp = std::string(TAZO_BINARY_DIR) + "/app/";

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Every program loads what it links at each start, and the capture back ends of OpenCV alone
// bring some two hundred libraries: each program may load only what its commands use.
struct LinkCase {
  std::string program;
  std::vector<std::string> never;
};

class ProgramLibraries : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ProgramLibraries, LoadOnlyWhatTheirCommandsUse) {
  const auto run = RunProgram("ldd " + Quote(kApp + GetParam().program));
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_NE(run.output.find("libc.so"), std::string::npos) << run.output;
  for (const auto& library : GetParam().never) {
    EXPECT_EQ(run.output.find(library), std::string::npos) << GetParam().program << " loads " << library;
  }
}

// Video codecs, streaming frameworks, camera drivers and GDAL: what the image codecs and
// capture back ends pull in.
const std::vector<std::string> kMediaStack{"libopencv_videoio", "libopencv_imgcodecs", "libavcodec", "libgst",
                                           "libgdal",           "libgphoto2",          "libdc1394"};

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramLibraries,
                         ::testing::ValuesIn(std::vector<LinkCase>{
                             {"tazo", With({"libopencv", "libcurl", "libsqlite3", "libcrypto", "libspdlog"},
                                           kMediaStack)},
                             {"tazo-tracker", With({"libcurl", "libsqlite3", "libspdlog"}, kMediaStack)},
                             {"tazo-play", kMediaStack},
                         }),
                         [](const auto& c) {
                           std::string name;
                           for (char ch : c.param.program) name += ch == '-' ? '_' : ch;
                           return name;
                         });

TEST(ProgramCommands, AreListedAndStartedInPlaceOfTazo) {
  const auto help = RunProgram(Quote(kApp + "tazo") + " --help");
  EXPECT_EQ(help.status, 0) << help.output;
  for (const char* line : {"model ", "play ", "save ", "tracker "}) {
    EXPECT_NE(help.output.find(std::string("\n  ") + line), std::string::npos) << line << help.output;
  }
  // The program's own help, under the name `tazo`.
  const auto play = RunProgram(Quote(kApp + "tazo") + " play --help");
  EXPECT_EQ(play.status, 0) << play.output;
  EXPECT_NE(play.output.find("tazo play [OPTIONS] [script]"), std::string::npos) << play.output;
  const auto tracker = RunProgram(Quote(kApp + "tazo") + " tracker build --help");
  EXPECT_EQ(tracker.status, 0) << tracker.output;
  EXPECT_NE(tracker.output.find("tazo tracker build [OPTIONS] picture out"), std::string::npos)
      << tracker.output;
  // Arguments reach the program as given, and its exit status comes back.
  const auto usage = RunProgram(Quote(kApp + "tazo") + " tracker recognise --data");
  EXPECT_EQ(usage.status, 2) << usage.output;
}

TEST(ProgramCommands, AMissingProgramIsSaidAndTheOtherCommandsStillRun) {
  tazo::testing::TempFolder folder("tazo-programs");
  const std::string lone = folder.str("tazo");
  fs::copy_file(kApp + "tazo", lone);
  const auto run = RunProgram(Quote(lone) + " tracker build a.png b.tztd");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(
      run.output.find("the tracker command is the program tazo-tracker beside this one, which cannot be "
                      "started (" +
                      folder.str("tazo-tracker") + "): No such file or directory"),
      std::string::npos)
      << run.output;
  const auto save = RunProgram(Quote(lone) + " save inspect " + Quote(folder.str("none.bin")));
  EXPECT_EQ(save.status, 1) << save.output;
  EXPECT_NE(save.output.find("save inspect: cannot read"), std::string::npos) << save.output;
}

TEST(SaveCommand, EncodeWritesBesideTheTargetUnderANameOfItsOwn) {
  tazo::testing::TempFolder folder("tazo-save-encode");
  const std::string json = folder.write_text(
      "record.json", R"({"googleName":"P","userDetail":{"email":null,"googleToken":null,"access_token":null,)"
                     R"("keyLoginDummy":"","marker":[true,false],"achieve":null}})");
  const std::string out = folder.str("save.bin");
  // What another writer, or one that was killed, left under a fixed temporary name.
  fs::create_directories(out + ".tmp");
  const auto encode = RunProgram(Quote(kApp + "tazo") + " save encode " + Quote(json) + " " + Quote(out));
  ASSERT_EQ(encode.status, 0) << encode.output;
  const auto inspect = RunProgram(Quote(kApp + "tazo") + " save inspect " + Quote(out));
  EXPECT_EQ(inspect.status, 0) << inspect.output;
  EXPECT_NE(inspect.output.find("\"googleName\": \"P\""), std::string::npos) << inspect.output;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"record.json", "save.bin", "save.bin.tmp"}));

  // A write that fails says so and leaves nothing behind.
  fs::create_directories(folder.str("taken"));
  const auto bad =
      RunProgram(Quote(kApp + "tazo") + " save encode " + Quote(json) + " " + Quote(folder.str("taken")));
  EXPECT_EQ(bad.status, 1) << bad.output;
  EXPECT_NE(bad.output.find("save encode: cannot write " + folder.str("taken")), std::string::npos)
      << bad.output;
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(folder.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);  // record.json and save.bin
}

}  // namespace
