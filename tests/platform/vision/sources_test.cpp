/*
 * Checks how frames and pictures get in: from folders, video files, cameras and single image
 * files, and through the capture plug-in that is loaded at run time. Each fixture test writes its
 * inputs into a temporary folder of its own, opens them through the public calls, and compares
 * pixels, sizes or the text of the ImageError. Frames are flat grey, so a single byte tells which
 * frame came out and in what order. The browser build swaps the video and plug-in tests for one
 * that expects refusals.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <opencv2/imgproc.hpp>
#ifndef __EMSCRIPTEN__
#include <opencv2/videoio.hpp>
#endif

#include "platform/render/picture.hpp"
#include "platform/vision/detail/capture_loader.hpp"
#include "platform/vision/detail/cv_image.hpp"
#include "platform/vision/frame_source.hpp"

namespace {

namespace fs = std::filesystem;
namespace v = vision;

class FrameSources : public ::testing::Test {
 protected:
  void SetUp() override {
    // A parameterised test's name holds a slash ("LoadsTheFirst.../Nowhere"), so this can be a
    // nested path; create_directories makes the levels between.
    dir_ = fs::temp_directory_path() /
           ("tazo-sources-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Files left by a run that died before TearDown would otherwise be played as frames.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A frame whose grey level tells which one it is.
  static v::Image Frame(int level) {
    return v::Image{32, 24, v::PixelFormat::Bgr8,
                    std::vector<std::uint8_t>(32 * 24 * 3, static_cast<std::uint8_t>(level))};
  }
  // The middle byte stands for the whole frame because the frames are flat: 32 * 24 * 3 = 2304
  // bytes, so byte 1152, the first of row 12.
  static int Level(const v::Image& im) { return im.pixels[im.pixels.size() / 2]; }

  fs::path dir_;
};

TEST_F(FrameSources, FolderPlaysImagesInNameOrder) {
  // Written out of name order, so playing by time of creation would give 30, 120, 200 and fail.
  // The second name has its extension in capitals, which must count as a picture too.
  v::WriteImage((dir_ / "frame_010.png").string(), Frame(30).view());
  v::WriteImage((dir_ / "frame_002.JPG").string(), Frame(120).view());
  v::WriteImage((dir_ / "frame_001.png").string(), Frame(200).view());
  std::ofstream(dir_ / "notes.txt") << "not a frame";
  // A folder with a picture's extension: choosing by name alone would try to decode it.
  fs::create_directories(dir_ / "sub.png");

  auto src = v::OpenFolderSource(dir_.string());
  std::vector<int> levels;
  while (auto f = src->next()) levels.push_back(Level(*f));
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_EQ(levels[0], 200);
  EXPECT_NEAR(levels[1], 120, 3);  // JPEG
  EXPECT_EQ(levels[2], 30);
  // The loop above has already met the end once; asking again must give nothing again, not start
  // over or throw.
  EXPECT_FALSE(src->next().has_value());
}

TEST_F(FrameSources, BadFoldersAndFilesAreErrors) {
  EXPECT_THROW(v::OpenFolderSource((dir_ / "missing").string()), v::ImageError);
  EXPECT_THROW(v::OpenFolderSource(dir_.string()), v::ImageError);  // no frames
  std::ofstream(dir_ / "broken.png") << "\x89PNG but not really";
  // Opening succeeds because the folder does hold a file with a picture's name; the contents only
  // matter when next() decodes them.
  auto src = v::OpenFolderSource(dir_.string());
  EXPECT_THROW(src->next(), v::ImageError);
  EXPECT_THROW(v::ReadImage((dir_ / "missing.png").string()), v::ImageError);
}

#ifndef __EMSCRIPTEN__
TEST_F(FrameSources, VideoFilePlaysToItsEnd) {
  const std::string path = (dir_ / "clip.avi").string();
  {
    // The inner block ends the writer's life before the file is opened for reading, since the AVI
    // is completed when the writer is released.
    cv::VideoWriter w(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, cv::Size(64, 48));
    ASSERT_TRUE(w.isOpened());
    // Greys 0, 40, 80, 120, 160. The tolerance of 6 below absorbs the lossy codec yet is far less
    // than the step of 40, so a skipped or repeated frame shows.
    for (int i = 0; i < 5; ++i) w.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(40 * i)));
  }
  auto src = v::OpenVideoSource(path);
  int frames = 0;
  while (auto f = src->next()) {
    EXPECT_EQ(f->width, 64);
    EXPECT_NEAR(Level(*f), 40 * frames, 6);
    ++frames;
  }
  // Without the count, a source that ended at once would pass, as the loop's checks would not run.
  EXPECT_EQ(frames, 5);
  EXPECT_THROW(v::OpenVideoSource((dir_ / "missing.avi").string()), v::ImageError);
  std::ofstream(dir_ / "junk.avi") << "junk";
  EXPECT_THROW(v::OpenVideoSource((dir_ / "junk.avi").string()), v::ImageError);
}
#else
// No capture in the browser build: a video file, a camera or a plug-in file that is there is
// a clear error, never a dynamic load (which would abort the program there).
TEST_F(FrameSources, VideoAndCameraAreErrorsInTheBrowserBuild) {
  const std::string video = (dir_ / "clip.avi").string();
  std::ofstream(video) << "a video";
  const std::vector<std::pair<const char*, std::function<void()>>> opens{
      {"video", [&] { v::OpenVideoSource(video); }},
      {"camera", [] { v::OpenCameraSource(0); }},
      {"plug-in", [&] { v::detail::LoadCapturePlugin({video}); }},
  };
  for (const auto& [what, open] : opens) {
    SCOPED_TRACE(what);
    try {
      open();
      // Not fatal, so the remaining openers are still tried; the trace names the one that failed.
      ADD_FAILURE() << "opened";
    } catch (const v::ImageError& e) {
      EXPECT_NE(std::string(e.what()).find("the browser build has not"), std::string::npos) << e.what();
    }
  }
}
#endif

TEST_F(FrameSources, MissingCameraIsAnError) { EXPECT_THROW(v::OpenCameraSource(-1), v::ImageError); }

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  // The stream is a temporary, closed at the end of this statement, so the file is complete when
  // the function returns. Binary mode keeps newline bytes as they are.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(FrameSources, PicturesKeepTheirColoursThroughWriteAndRead) {
  // Blue, green and red each their own value: a swapped channel order shows.
  v::Image im{3, 2, v::PixelFormat::Bgr8, {}};
  // Blue runs from 10 to 15 over the six pixels, so pixels in the wrong place show as well. PNG
  // loses nothing, hence the exact comparison.
  for (int i = 0; i < 6; ++i)
    im.pixels.insert(im.pixels.end(), {static_cast<std::uint8_t>(10 + i), 100, 250});
  const std::string png = (dir_ / "a.png").string();
  v::WriteImage(png, im.view());
  EXPECT_EQ(v::ReadImage(png).pixels, im.pixels);
  // A picture written by another program: RGB on disk, BGR in memory.
  const std::uint8_t rgb[3] = {250, 100, 10};
  WriteBytes(dir_ / "b.png", render::EncodePng(rgb, 1, 1, 3, 3));
  EXPECT_EQ(v::ReadImage((dir_ / "b.png").string()).pixels, (std::vector<std::uint8_t>{10, 100, 250}));
  // Grey pictures come as BGR too.
  const std::uint8_t grey[2] = {7, 200};
  WriteBytes(dir_ / "c.png", render::EncodePng(grey, 2, 1, 1, 2));
  const v::Image g = v::ReadImage((dir_ / "c.png").string());
  EXPECT_EQ(g.format, v::PixelFormat::Bgr8);
  EXPECT_EQ(g.pixels, (std::vector<std::uint8_t>{7, 7, 7, 200, 200, 200}));
}

TEST_F(FrameSources, PhotosAreTurnedAsTheirExifSays) {
  std::vector<std::uint8_t> px(32 * 16 * 3, 128);
  auto jpeg = render::EncodeJpeg(px.data(), 32, 16, 3, 32 * 3);
  // APP1 "Exif", little-endian TIFF, one entry: orientation 6 (a quarter turn clockwise).
  const std::vector<std::uint8_t> app1{0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0,    0,    'I', 'I',
                                       0x2A, 0,    8,    0,    0,   0,   1,   0,   0x12, 0x01, 3,   0,
                                       1,    0,    0,    0,    6,   0,   0,   0,   0,    0,    0,   0};
  // Goes in right after the two-byte start-of-image marker. The segment's length, 0x22 = 34,
  // counts itself and what follows but not its own two-byte marker: 36 bytes in all. Adding to the
  // table means changing that length.
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  WriteBytes(dir_ / "photo.jpg", jpeg);
  const v::Image im = v::ReadImage((dir_ / "photo.jpg").string());
  // A quarter turn swaps the sides of the 32 x 16 picture. It is flat grey, so only the size is
  // tested, not the direction of the turn.
  EXPECT_EQ(im.width, 16);
  EXPECT_EQ(im.height, 32);
}

TEST_F(FrameSources, LargePicturesAreRefusedWithTheirSize) {
  // 9000 x 9000 in a header, nothing after it: refused before anything is decoded.
  const std::vector<std::uint8_t> header{0x89, 'P',  'N', 'G', '\r', '\n', 0x1a, '\n', 0,    0, 0,
                                         13,   'I',  'H', 'D', 'R',  0,    0,    0x23, 0x28, 0, 0,
                                         0x23, 0x28, 8,   6,   0,    0,    0,    0,    0,    0, 0};
  const std::string path = (dir_ / "huge.png").string();
  WriteBytes(path, header);
  try {
    v::ReadImage(path);
    FAIL() << "accepted";
  } catch (const v::ImageError& e) {
    EXPECT_NE(std::string(e.what()).find(path + ": PNG picture of 9000 x 9000 pixels is too large"),
              std::string::npos)
        << e.what();
  }
  // Bytes from memory have no path to name, so just the kind of error is checked.
  EXPECT_THROW(v::DecodeImage(header), v::ImageError);
}

#ifndef __EMSCRIPTEN__
// The capture plug-in is found from a list of places; each failure says why.
struct PluginCase {
  std::string name;
  // A function rather than a list: the cases are built when the tests are registered, before SetUp
  // has made the folder they write into.
  std::function<std::vector<std::string>(const fs::path& dir)> candidates;
  std::string says;  // empty: loads
};

// FrameSources already derives from Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class CapturePlugin : public FrameSources, public ::testing::WithParamInterface<PluginCase> {};

// A shared library that is certainly there and is no plug-in: the C library.
std::string CLibrary() {
  // Zeroed, so that a failed lookup leaves dli_fname null and the guard below returns an empty
  // string instead of building one from null.
  Dl_info info{};
  EXPECT_NE(::dladdr(reinterpret_cast<void*>(&std::fclose), &info), 0);
  return info.dli_fname ? info.dli_fname : "";
}

TEST_P(CapturePlugin, LoadsTheFirstThatIsOneOrSaysWhy) {
  try {
    // Both outcomes share this body: an empty `says` expects to get past this call, any other
    // expects the catch below.
    const TazoCaptureApi& api = v::detail::LoadCapturePlugin(GetParam().candidates(dir_));
    EXPECT_TRUE(GetParam().says.empty()) << "loaded";
    EXPECT_EQ(api.version, kTazoCaptureApiVersion);
    // Starts empty, so text in it afterwards was put there by the plug-in. The call shows that the
    // loaded table can really be used, and that a missing video gives null and a reason.
    char error[64] = "";
    EXPECT_EQ(api.open_file((dir_ / "none.avi").c_str(), error, sizeof error), nullptr);
    EXPECT_STRNE(error, "");
  } catch (const v::ImageError& e) {
    // Must come before the search: an empty string is found in any text, so an unexpected failure
    // would otherwise pass.
    ASSERT_FALSE(GetParam().says.empty()) << e.what();
    EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(kTazoCapturePluginName), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Places, CapturePlugin,
    ::testing::ValuesIn(std::vector<PluginCase>{
        {"Nowhere", [](const fs::path&) { return std::vector<std::string>{}; }, "no place to look"},
        {"Missing", [](const fs::path& d) { return std::vector<std::string>{(d / "gone.so").string()}; },
         "gone.so: no such file"},
        {"NotALibrary",
         [](const fs::path& d) {
           std::ofstream(d / "text.so") << "not a library";
           return std::vector<std::string>{(d / "text.so").string()};
         },
         "text.so"},
        {"OtherLibrary", [](const fs::path&) { return std::vector<std::string>{CLibrary()}; },
         "not a capture plug-in of this build"},
        {"SecondPlace",
         [](const fs::path& d) {
           // The first place fails, so this loads only if the search goes on to the next one.
           return std::vector<std::string>{(d / "gone.so").string(), TAZO_CAPTURE_PLUGIN_PATH};
         },
         ""},
    }),
    [](const auto& c) { return c.param.name; });
#endif

}  // namespace
