// Photos of medallions played into the scan scene of the real `tazo` program: the image
// recogniser finds them, the app unlocks them and the embedded server keeps them.
#include "testing/run_program.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <filesystem>
#include <opencv2/videoio.hpp>
#include <random>
#include <string>

#include "platform/vision/image.hpp"
#include "tools/vision/synthetic_scene.hpp"
#include "testing/temp_folder.hpp"

namespace fs = std::filesystem;
namespace v = vision;

namespace {

const char* const kPhotos = "/usr/share/doc/opencv-doc/examples/data";
const char* const kBackgrounds[] = {"home.jpg",   "building.jpg", "fruits.jpg",
                                    "baboon.jpg", "board.jpg",    "stuff.jpg"};

using Outcome = tazo::testing::ProgramRun;

struct Case {
  const char* name;
  std::vector<std::string> shown;   // group 0 (the rarity chooser's first button): unlocked
  std::vector<std::string> others;  // of another group, whose tracker data is not loaded
  bool video;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// A data folder of its own for each test, and the player run on it.
class PlayerRun {
 protected:
  PlayerRun() : folder_("tazo-scan-photos"), data_(folder_.path()) {
    fs::create_directories(data_ / "frames");
  }

  fs::path script(const std::string& name, const std::string& text) {
    return folder_.write_text(name + ".tazo", text);
  }

  Outcome play(const fs::path& script_path) {
    return tazo::testing::RunPlayer((data_ / "app").string(), "'" + script_path.string() + "'");
  }

  tazo::testing::TempFolder folder_;
  fs::path data_;
};

class ScanPhotos : public PlayerRun, public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    for (const char* b : kBackgrounds) {
      if (!fs::exists(fs::path(kPhotos) / b)) GTEST_SKIP() << "no background photos in " << kPhotos;
    }
  }

  // Each medallion in four frames of its own (a new view and background crop each), an empty
  // frame between, so that one medallion at a time is in view as in the app's scan mode.
  std::vector<v::Image> make_frames(const Case& c) {
    std::vector<std::string> names = c.shown;
    names.insert(names.end(), c.others.begin(), c.others.end());
    std::vector<v::Image> pictures, backgrounds;
    for (const auto& n : names)
      pictures.push_back(v::ReadImage(std::string(TAZO_BINARY_DIR) + "/assets/pictures/" + n + ".png"));
    for (const char* b : kBackgrounds) backgrounds.push_back(v::ReadImage((fs::path(kPhotos) / b).string()));
    std::vector<const v::Image*> ptrs;
    for (const auto& p : pictures) ptrs.push_back(&p);
    tools::SceneOptions o;
    o.max_tilt_degrees = 30;
    o.min_width_fraction = 0.3f;
    o.max_width_fraction = 0.5f;
    std::mt19937 rng(20261223);
    std::vector<v::Image> frames;
    std::size_t bg = 0;
    auto next_background = [&]() -> const v::Image& { return backgrounds[bg++ % backgrounds.size()]; };
    frames.push_back(tools::ComposeScene(ptrs, {}, next_background(), rng, o).frame);
    for (int id = 0; id < static_cast<int>(pictures.size()); ++id) {
      for (int k = 0; k < 4; ++k) {
        tools::SceneFrame f = tools::ComposeScene(ptrs, {id}, next_background(), rng, o);
        EXPECT_EQ(f.placed.size(), 1u) << names[static_cast<std::size_t>(id)] << " did not fit frame " << k;
        frames.push_back(std::move(f.frame));
      }
      frames.push_back(tools::ComposeScene(ptrs, {}, next_background(), rng, o).frame);
    }
    // No medallion of the group: the photos alone too.
    if (c.shown.empty()) {
      for (int k = 0; k < 8; ++k)
        frames.push_back(tools::ComposeScene(ptrs, {}, next_background(), rng, o).frame);
    }
    return frames;
  }

  // The frames as a folder of JPEG photos, or as one MJPEG video; the path to play.
  std::string write_frames(const std::vector<v::Image>& frames, bool video) {
    if (!video) {
      for (std::size_t i = 0; i < frames.size(); ++i) {
        char file[32];
        std::snprintf(file, sizeof file, "frame%03zu.jpg", i);
        v::WriteImage((data_ / "frames" / file).string(), frames[i].view());
      }
      return (data_ / "frames").string();
    }
    const std::string path = (data_ / "scan.avi").string();
    cv::VideoWriter w(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, cv::Size(640, 480));
    EXPECT_TRUE(w.isOpened());
    for (const auto& f : frames) {
      cv::Mat m(f.height, f.width, CV_8UC3, const_cast<std::uint8_t*>(f.pixels.data()));
      w.write(m);
    }
    return path;
  }
};

TEST_P(ScanPhotos, ShownMedallionsAreUnlockedAndKeptOnTheServer) {
  const Case& c = GetParam();
  const std::string path = write_frames(make_frames(c), c.video);

  std::string s =
      "signin ok\n"
      "start\n"
      "expect scene MainMenu within 20\n"
      "wait 3\n"
      "press ScanButton\n"
      "wait 1.5\n"
      "expect panel PanelPopUpChooseRarity\n"
      "press RarityCommon\n"
      "expect scene ScanScene within 10\n"
      "expect log \"Load Marker Selesai\" within 10\n"
      "wait 0.5\n"
      "session \"" +
      path + "\"\n";
  for (const auto& n : c.shown) s += "expect collected " + n + "\n";
  for (const auto& n : c.shown) s += "expect log-ever \"Marker " + n + " Unlocked Succesfully\" within 5\n";
  s += "wait 1\n"
       "press BackButton\n"
       "expect scene MainMenu within 10\n"
       "wait 3\n"
       "press DeckButton\n"
       "expect text \"Total Collection : " +
       std::to_string(c.shown.size()) +
       "/150\" within 2\n"
       "quit\n";
  Outcome first = play(script("scan", s));
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find("into the camera"), std::string::npos) << first.output;
  EXPECT_EQ(first.output.find("Unlocked Succesfully") != std::string::npos, !c.shown.empty()) << first.output;
  for (const auto& n : c.others) EXPECT_EQ(first.output.find("Marker " + n + " Unlocked"), std::string::npos);

  // A second launch logs in again; the server's flags say what was collected.
  Outcome second = play(script("again", "start\nexpect scene MainMenu within 20\nquit\n"));
  ASSERT_EQ(second.status, 0) << second.output;
  for (const auto& n : c.shown) EXPECT_NE(second.output.find(n + " True"), std::string::npos) << n;
  for (const auto& n : c.others) EXPECT_NE(second.output.find(n + " False"), std::string::npos) << n;
  EXPECT_NE(second.output.find("Uncommon_Arka_0_5 False"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanPhotos,
    ::testing::Values(
        Case{"PhotoFolder", {"Uncommon_Arka_0_1", "Uncommon_Bumi_1_4", "Uncommon_Citra_2_2"}, {}, false},
        Case{"Video", {"Uncommon_Arka_0_2", "Uncommon_Citra_2_3"}, {}, true},
        Case{"NoMedallionOfTheGroup", {}, {"Rare_Arka_0_6"}, false}),
    [](const auto& p) { return std::string(p.param.name); });

struct Refused {
  const char* name;
  const char* before;  // script lines before the session command
  const char* path;    // in the test's folder: "frames" holds one photo, "empty" nothing
  const char* message;
  friend void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }
};

class SessionRefused : public PlayerRun, public ::testing::TestWithParam<Refused> {};

TEST_P(SessionRefused, FailsTheScriptWithAClearMessage) {
  const Refused& c = GetParam();
  v::Image frame;
  frame.width = 64;
  frame.height = 48;
  frame.pixels.assign(64 * 48 * 3, 128);
  v::WriteImage((data_ / "frames" / "a.png").string(), frame.view());
  fs::create_directories(data_ / "empty");
  const std::string path = (data_ / c.path).string();
  Outcome r = play(script("refused", std::string(c.before) + "session \"" + path + "\"\n"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionRefused,
    ::testing::Values(Refused{"MissingPath", "start\n", "missing", "no such folder or video file: "},
                      Refused{"EmptyFolder", "start\n", "empty", "no PNG or JPEG frames (nor a session.txt)"},
                      Refused{
                          "NoScanScene", "start\nexpect scene MainMenu within 20\n", "frames",
                          "the camera took no frame for 600 frames: is the scan scene open and tracking?"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
