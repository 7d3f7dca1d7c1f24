// Writes a camera clip of one medallion for the browser's fake camera.
//   tazo_make_y4m OUT.y4m (--marker NAME | --picture FILE) [--frames N] [--fps N]
//                 [--motion PIXELS] [--turn DEGREES] [--width-fraction F] [--size WxH]
// --marker draws the pack's picture of that marker as the build does; --picture reads one.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "tools/vision/picture_generator.hpp"
#include "tools/vision/y4m.hpp"

int main(int argc, char** argv) {
  CLI::App app("Writes a YUV4MPEG2 (4:2:0) clip of a medallion on a background");
  std::string out_path, marker, picture_path, size = "640x480";
  tools::ClipOptions o;
  // Goes only to the writer, not into the clip options, so another rate plays the same frames
  // faster or slower.
  int fps = 30;
  app.add_option("out", out_path, "The .y4m file to write")->required();
  auto* m = app.add_option("--marker", marker, "Marker name of the pack (its picture is generated)");
  auto* p = app.add_option("--picture", picture_path, "Picture file (PNG or JPEG)")->check(CLI::ExistingFile);
  m->excludes(p);
  app.add_option("--frames", o.frames, "Frames in the clip (it loops)")
      ->check(CLI::Range(1, 3000))
      ->capture_default_str();
  app.add_option("--fps", fps, "Frames per second")->check(CLI::Range(1, 240))->capture_default_str();
  app.add_option("--motion", o.motion_pixels, "Circle of this radius in pixels over the clip; 0: still")
      ->check(CLI::Range(0.0, 100.0))
      ->capture_default_str();
  app.add_option("--turn", o.motion_degrees, "Turn back and forth by this many degrees")
      ->check(CLI::Range(0.0, 45.0))
      ->capture_default_str();
  app.add_option("--width-fraction", o.width_fraction, "Medallion width against the frame's")
      ->check(CLI::Range(0.05, 1.0))
      ->capture_default_str();
  app.add_option("--size", size, "Frame size WxH (even)")->capture_default_str();
  // Returns from main on a bad option or after --help, so the code below sees only values that
  // passed the range checks.
  CLI11_PARSE(app, argc, argv);
  // CLI11 has already refused both options together; this catches neither being given, when both
  // strings are empty and the comparison is true.
  if (marker.empty() == picture_path.empty()) {
    std::cerr << "tazo_make_y4m: give --marker NAME or --picture FILE\n";
    return 2;
  }
  // Both numbers must be read: "640x480" converts two and passes, "640" converts one and is
  // refused. This has to run before the clip is drawn, as it fills in the frame size.
  if (std::sscanf(size.c_str(), "%dx%d", &o.width, &o.height) != 2) {
    std::cerr << "tazo_make_y4m: --size " << size << ": expected WxH\n";
    return 2;
  }
  try {
    const vision::Image picture =
        marker.empty() ? vision::ReadImage(picture_path) : tools::GeneratePicture(tools::PictureSeed(marker));
    const auto frames = tools::MedallionClip(picture, o);
    // The clip is written under a temporary name beside the target and renamed at the end, so a
    // failed run never leaves half a clip under the requested name.
    const std::string tmp = out_path + ".part";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      if (!out) throw tools::Y4mError("cannot write " + tmp);
      tools::WriteY4m(out, frames, fps);
      // Closing flushes what is still buffered, so a full disk may show up only now; the stream is
      // therefore tested again before the rename.
      out.close();
      if (!out) throw tools::Y4mError("cannot write " + tmp);
    }
    std::filesystem::rename(tmp, out_path);
  } catch (const std::exception& e) {
    std::cerr << "tazo_make_y4m: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
