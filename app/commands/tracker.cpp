// `tazo tracker`: tracker data files of medallion pictures.
//   tazo tracker build PICTURE OUT [--name NAME]   tracker data of one picture
// The pack's own pictures, tracker data and vocabulary are made by the build
// (tools/vision/make_pack_assets).
//   tazo tracker recognise --data FILE... FRAME... pictures found in each frame, one JSON line
//                                                  per frame: names and corners in frame pixels
#include "app/command_registry.hpp"
#include "app/commands/program_commands.hpp"
#include "platform/trackerdata/tracker_data.hpp"
#include "platform/vision/detector.hpp"
#include "platform/vision/frame_source.hpp"
#include "platform/vision/image.hpp"
#include "platform/vision/tracker_builder.hpp"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace v = vision;

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Number(float x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(x));
  return buf;
}

int Build(const std::string& picture, const std::string& out, const std::string& name_option) {
  try {
    const std::string name = name_option.empty() ? fs::path(picture).stem().string() : name_option;
    const v::Image image = v::ReadImage(picture);
    const trackerdata::TrackerData data = v::BuildTrackerData(name, image.view());
    trackerdata::WriteTrackerData(out, data);
    std::cout << out << ": \"" << data.name << "\", " << data.width << "x" << data.height << ", "
              << data.keypoints.size() << " keypoints\n";
    if (data.keypoints.empty()) {
      std::cerr << "warning: the picture has no usable texture; it will never be recognised\n";
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}

bool IsFrameName(const std::string& s) {
  std::error_code ec;
  if (fs::is_directory(s, ec)) return true;
  std::string ext = fs::path(s).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

int Recognise(std::vector<std::string> data_files, std::vector<std::string> frames) {
  // `--data` takes every value up to the next option, so frames named right after it land
  // there; a picture file or a folder is never tracker data, so move those back.
  std::vector<std::string> data;
  for (auto& f : data_files) (IsFrameName(f) ? frames : data).push_back(f);
  if (data.empty() || frames.empty()) {
    std::cerr << "tracker recognise: needs --data FILE... and at least one FRAME\n";
    return 2;
  }
  std::vector<trackerdata::TrackerData> pictures;
  try {
    for (const auto& f : data) pictures.push_back(trackerdata::ReadTrackerData(f));
  } catch (const trackerdata::TrackerDataError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  // A folder stands for its frames, in name order.
  std::vector<std::string> paths;
  for (const auto& f : frames) {
    std::error_code ec;
    if (fs::is_directory(f, ec)) {
      try {
        for (auto& p : v::ListFrameFiles(f)) paths.push_back(std::move(p));
      } catch (const v::ImageError& e) {
        std::cerr << e.what() << "\n";
        return 1;
      }
    } else {
      paths.push_back(f);
    }
  }
  // Frames are taken as unrelated photos: each is recognised on its own, nothing tracked.
  v::Detector detector;
  detector.load(pictures);
  int status = 0;
  for (const auto& path : paths) {
    std::ostringstream line;
    line << "{\"frame\":" << JsonString(path);
    try {
      const v::Image frame = v::ReadImage(path);
      line << ",\"width\":" << frame.width << ",\"height\":" << frame.height << ",\"recognised\":[";
      bool first = true;
      for (const auto& r : detector.detect(frame.view())) {
        line << (first ? "" : ",") << "{\"name\":" << JsonString(r.name) << ",\"corners\":[";
        for (std::size_t i = 0; i < 4; ++i) {
          line << (i ? "," : "") << "[" << Number(r.corners[i].x) << "," << Number(r.corners[i].y) << "]";
        }
        line << "],\"inliers\":" << r.inliers << "}";
        first = false;
      }
      line << "]}";
    } catch (const v::ImageError& e) {
      line << ",\"error\":" << JsonString(e.what()) << "}";
      status = 1;
    }
    std::cout << line.str() << "\n";
  }
  return status;
}

}  // namespace

TAZO_COMMAND("tracker", [](CLI::App& root, int& exit_code) {
  auto* cmd = root.add_subcommand(tazo::app::kTrackerCommand.name, tazo::app::kTrackerCommand.description);
  cmd->require_subcommand(1);

  auto* build = cmd->add_subcommand("build", "Build the tracker data file OUT of the picture PICTURE");
  auto picture = std::make_shared<std::string>();
  auto out = std::make_shared<std::string>();
  auto name = std::make_shared<std::string>();
  build->add_option("picture", *picture, "The picture (PNG or JPEG)")->required();
  build->add_option("out", *out, "The tracker data file to write")->required();
  build->add_option("--name", *name, "The picture's marker name (default: the picture's file name)");
  build->callback([&exit_code, picture, out, name] { exit_code = Build(*picture, *out, *name); });

  auto* rec =
      cmd->add_subcommand("recognise", "Print, per frame, the pictures recognised in it as one JSON line");
  auto data = std::make_shared<std::vector<std::string>>();
  auto frames = std::make_shared<std::vector<std::string>>();
  rec->add_option("--data", *data, "Tracker data files of the pictures to look for")
      ->required()
      ->expected(1, -1);
  rec->add_option("frames", *frames, "Frames (PNG or JPEG) or folders of frames");
  rec->callback([&exit_code, data, frames] { exit_code = Recognise(*data, *frames); });
});
