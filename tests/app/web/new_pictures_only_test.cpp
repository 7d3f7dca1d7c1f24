// The page's camera source: the recogniser sees each camera picture once, however many frames
// the page draws in between, and sees the picture again after new pictures to look for or a
// reset.
#include "app/web/new_pictures_only.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Numbers its frames (as their width) and counts what it was asked.
class Counting : public ar::RecognitionSource {
 public:
  int reads = 0, loads = 0, resets = 0;
  void set_pictures(std::vector<trackerdata::TrackerData>) override { ++loads; }
  ar::CameraFrame next_frame() override {
    ar::CameraFrame f;
    f.width = ++reads;
    f.image = std::make_shared<ar::CameraImage>();
    return f;
  }
  void reset() override { ++resets; }
};

enum class Do { Frame, Load, Reset };

struct Step {
  Do what;
  bool new_picture;  // what the camera says when asked
  int frame_seen;    // for Frame: which of the source's frames comes back
};

struct RepeatCase {
  std::string name;
  std::vector<Step> steps;
  int reads;
};
void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

class Repeats : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(Repeats, ReadsOnlyNewPictures) {
  auto source = std::make_shared<Counting>();
  bool new_picture = false;
  tazo::web::NewPicturesOnly only(source, [&] { return new_picture; });
  std::shared_ptr<const ar::CameraImage> last_image;
  int last_seen = 0;
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& s = GetParam().steps[i];
    new_picture = s.new_picture;
    if (s.what == Do::Load) only.set_pictures({});
    if (s.what == Do::Reset) only.reset();
    if (s.what != Do::Frame) continue;
    const ar::CameraFrame f = only.next_frame();
    EXPECT_EQ(f.width, s.frame_seen) << "step " << i;
    // A repeated frame hands over the same picture, which the renderer does not upload again.
    if (f.width == last_seen) EXPECT_EQ(f.image, last_image) << "step " << i;
    last_seen = f.width;
    last_image = f.image;
  }
  EXPECT_EQ(source->reads, GetParam().reads);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Repeats,
    ::testing::ValuesIn(std::vector<RepeatCase>{
        // The first frame reads whatever the camera says: there is nothing to repeat yet.
        {"FirstFrameReads", {{Do::Frame, false, 1}}, 1},
        {"EveryPictureNew", {{Do::Frame, true, 1}, {Do::Frame, true, 2}, {Do::Frame, true, 3}}, 3},
        {"CameraAtHalfTheRate",
         {{Do::Frame, true, 1}, {Do::Frame, false, 1}, {Do::Frame, true, 2}, {Do::Frame, false, 2}},
         2},
        {"CameraStalls",
         {{Do::Frame, true, 1}, {Do::Frame, false, 1}, {Do::Frame, false, 1}, {Do::Frame, false, 1}},
         1},
        {"NewPicturesToLookForReadAgain",
         {{Do::Frame, true, 1},
          {Do::Frame, false, 1},
          {Do::Load, false, 0},
          {Do::Frame, false, 2},
          {Do::Frame, false, 2}},
         2},
        {"ResetReadsAgain", {{Do::Frame, true, 1}, {Do::Reset, false, 0}, {Do::Frame, false, 2}}, 2},
    }),
    [](const auto& info) { return info.param.name; });

TEST(NewPicturesOnly, PassesLoadsAndResetsOn) {
  auto source = std::make_shared<Counting>();
  tazo::web::NewPicturesOnly only(source, [] { return false; });
  only.set_pictures({});
  only.reset();
  EXPECT_EQ(source->loads, 1);
  EXPECT_EQ(source->resets, 1);
}

}  // namespace
