// The player reaches photos and videos only through the AR layer's image recognition seam: with
// none registered it says so; with one registered, what that recogniser sees is what the app
// scans.
#include "app/player/player.hpp"
#include "platform/ar/image_recognition.hpp"
#include "platform/engine/math.hpp"
#include "testing/temp_folder.hpp"
#include "tests/app/player/scripts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

using tazo::testing::kToScanScene;

// Sees one medallion in every frame of a "folder" of `frames` photos.
class OneMedallion : public ar::ImageRecognition {
 public:
  explicit OneMedallion(std::string name, int frames) : name_(std::move(name)), frames_(frames) {}
  std::shared_ptr<ar::RecognitionSource> open_camera(int) override { throw std::runtime_error("no camera"); }
  ar::PictureFeed open_pictures(const std::string&, bool) override {
    auto src = std::make_shared<ar::LiveSource>();
    // One entry lasting all `frames_` frames, so the feed has run out once that many have been
    // taken from it.
    src->show(name_, engine::Mat4::translation({0, 0, 0.2f}), frames_);
    ar::PictureFeed feed;
    // Only names are made up here: with 3 frames the list is 0.png, 1.png, 2.png, and none of them
    // exists on disk.
    for (int i = 0; i < frames_; ++i) feed.photos.push_back(std::to_string(i) + ".png");
    feed.source = src;
    // Capturing the shared pointer by value keeps the source alive for as long as the feed holds
    // this callback.
    feed.finished = [src] { return src->empty(); };
    // The count is copied rather than reached through `this`, so the callback stays valid even
    // after the recogniser is destroyed.
    feed.stats = [frames = frames_] {
      ar::PictureStats s;
      s.frames = static_cast<std::uint64_t>(frames);
      s.frames_with_sighting = s.frames;
      return s;
    };
    return feed;
  }
  ar::CameraDevice::FolderSourceFactory folder_source_factory() override { return nullptr; }

 private:
  std::string name_;
  int frames_;
};

class RecognitionSeam : public ::testing::Test {
 protected:
  // The registration outlives a test, so it is cleared here; the test that expects no recogniser
  // would otherwise depend on the order of runs.
  void TearDown() override { ar::set_image_recognition(nullptr); }

  // Runs the script text in this process and returns the player's status; `output` is overwritten
  // with the whole transcript. The input stream is empty, so nothing can be typed.
  int play(const std::string& script, std::string& output) {
    tazo::player::PlayerOptions o;
    o.data_dir = (folder_.path() / "data").string();
    o.script_path = "seam.tazo";
    // The folder exists but stays empty, so a refusal cannot be blamed on a missing path, and a
    // sighting can only come from the registered recogniser.
    fs::create_directories(folder_.path() / "photos");
    std::ostringstream out;
    std::istringstream in;
    const int status = tazo::player::RunPlayerScript(o, script, out, in);
    output = out.str();
    return status;
  }

  std::string photos() const { return (folder_.path() / "photos").string(); }

  tazo::testing::TempFolder folder_{"tazo-seam-"};
};

TEST_F(RecognitionSeam, WithoutARecogniserPhotosAreRefusedWithAReason) {
  std::string out;
  EXPECT_EQ(play(std::string(kToScanScene) + "session \"" + photos() + "\"\n", out), 1) << out;
  EXPECT_NE(out.find("this build has no image recognition"), std::string::npos) << out;
}

TEST_F(RecognitionSeam, TheRegisteredRecogniserIsWhatTheAppScans) {
  // The name must be the same as in the `expect collected` line below.
  ar::set_image_recognition(std::make_shared<OneMedallion>("Uncommon_Arka_0_1", 3));
  std::string out;
  EXPECT_EQ(
      play(std::string(kToScanScene) + "session \"" + photos() + "\"\nexpect collected Uncommon_Arka_0_1\n",
           out),
      0)
      << out;
}

}  // namespace
