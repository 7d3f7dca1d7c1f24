#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "platform/vision/detail/cv_image.hpp"
#include "platform/vision/frame_source.hpp"

namespace {

namespace fs = std::filesystem;
namespace v = vision;

class FrameSources : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tazo-sources-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A frame whose grey level tells which one it is.
  static v::Image Frame(int level) {
    return v::Image{32, 24, v::PixelFormat::Bgr8,
                    std::vector<std::uint8_t>(32 * 24 * 3, static_cast<std::uint8_t>(level))};
  }
  static int Level(const v::Image& im) { return im.pixels[im.pixels.size() / 2]; }

  fs::path dir_;
};

TEST_F(FrameSources, FolderPlaysImagesInNameOrder) {
  v::WriteImage((dir_ / "frame_010.png").string(), Frame(30).view());
  v::WriteImage((dir_ / "frame_002.JPG").string(), Frame(120).view());
  v::WriteImage((dir_ / "frame_001.png").string(), Frame(200).view());
  std::ofstream(dir_ / "notes.txt") << "not a frame";
  fs::create_directories(dir_ / "sub.png");

  auto src = v::OpenFolderSource(dir_.string());
  std::vector<int> levels;
  while (auto f = src->next()) levels.push_back(Level(*f));
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_EQ(levels[0], 200);
  EXPECT_NEAR(levels[1], 120, 3);  // JPEG
  EXPECT_EQ(levels[2], 30);
  EXPECT_FALSE(src->next().has_value());
}

TEST_F(FrameSources, BadFoldersAndFilesAreErrors) {
  EXPECT_THROW(v::OpenFolderSource((dir_ / "missing").string()), v::ImageError);
  EXPECT_THROW(v::OpenFolderSource(dir_.string()), v::ImageError);  // no frames
  std::ofstream(dir_ / "broken.png") << "\x89PNG but not really";
  auto src = v::OpenFolderSource(dir_.string());
  EXPECT_THROW(src->next(), v::ImageError);
  EXPECT_THROW(v::ReadImage((dir_ / "missing.png").string()), v::ImageError);
}

TEST_F(FrameSources, VideoFilePlaysToItsEnd) {
  const std::string path = (dir_ / "clip.avi").string();
  {
    cv::VideoWriter w(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, cv::Size(64, 48));
    ASSERT_TRUE(w.isOpened());
    for (int i = 0; i < 5; ++i) w.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(40 * i)));
  }
  auto src = v::OpenVideoSource(path);
  int frames = 0;
  while (auto f = src->next()) {
    EXPECT_EQ(f->width, 64);
    EXPECT_NEAR(Level(*f), 40 * frames, 6);
    ++frames;
  }
  EXPECT_EQ(frames, 5);
  EXPECT_THROW(v::OpenVideoSource((dir_ / "missing.avi").string()), v::ImageError);
  std::ofstream(dir_ / "junk.avi") << "junk";
  EXPECT_THROW(v::OpenVideoSource((dir_ / "junk.avi").string()), v::ImageError);
}

TEST_F(FrameSources, MissingCameraIsAnError) { EXPECT_THROW(v::OpenCameraSource(-1), v::ImageError); }

}  // namespace
