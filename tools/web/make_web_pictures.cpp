// Writes the page's copy of a folder of pictures (see web_pictures.hpp):
//   tazo_make_web_pictures SOURCE_FOLDER OUT_FOLDER [--side N] [--quality Q]
// OUT_FOLDER is made afresh; each NAME.png or NAME.jpg of SOURCE_FOLDER becomes NAME.jpg (or
// NAME.png when it has transparency). A picture that cannot be read fails the whole run.
#include "tools/web/web_pictures.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The whole text must be a number in [low, high]: "90x" and an empty text are refused. On failure
// out keeps its old value.
bool ParseInt(std::string_view text, int low, int high, int& out) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
  out = v;
  return true;
}

// Returns 2 for a bad command line, so that a script can tell it from the 1 of a failed run.
int Usage() {
  std::cerr << "usage: tazo_make_web_pictures SOURCE_FOLDER OUT_FOLDER [--side N] [--quality 1..100]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::vector<std::string_view> folders;
  int side = 760, quality = 90;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // An option in last place has no value, fails this test and ends in the usage message below.
    // If an option is repeated, the later value wins.
    if ((args[i] == "--side" || args[i] == "--quality") && i + 1 < args.size()) {
      const bool ok = args[i] == "--side" ? ParseInt(args[i + 1], 1, render::kMaxPictureSide, side)
                                          : ParseInt(args[i + 1], 1, 100, quality);
      if (!ok) return Usage();
      ++i;
    } else if (!args[i].starts_with("--")) {
      folders.push_back(args[i]);
    } else {
      return Usage();
    }
  }
  if (folders.size() != 2) return Usage();
  const fs::path source(folders[0]), out(folders[1]);
  std::error_code ec;
  if (!fs::is_directory(source, ec)) {
    std::cerr << "tazo_make_web_pictures: " << source.string() << ": not a folder\n";
    return 1;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(source, ec)) {
    // The comparison is case-sensitive and subfolders are not entered, so A.PNG or a.jpeg is
    // passed over without a message.
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".png" || ext == ".jpg")) files.push_back(entry.path());
  }
  if (ec) {
    std::cerr << "tazo_make_web_pictures: " << source.string() << ": " << ec.message() << "\n";
    return 1;
  }
  // Directory order is unspecified; sorting makes the order of work, and so the first picture to
  // fail, the same on each run.
  std::sort(files.begin(), files.end());
  // Deletes whatever OUT_FOLDER held. This comes after the source has been checked and listed, so
  // a mistyped source leaves the previous output in place.
  fs::remove_all(out, ec);
  fs::create_directories(out, ec);
  if (ec) {
    std::cerr << "tazo_make_web_pictures: cannot make " << out.string() << ": " << ec.message() << "\n";
    return 1;
  }
  std::uintmax_t in_bytes = 0, out_bytes = 0;
  for (const fs::path& file : files) {
    // The first failure ends the run with 1; pictures written before it stay in OUT_FOLDER.
    try {
      const std::vector<std::uint8_t> bytes = render::ReadPictureFile(file.string());
      const tazo::tools::WebPicture picture = tazo::tools::MakeWebPicture(bytes, side, quality);
      const fs::path to = out / (file.stem().string() + picture.extension);
      // Two sources can map to one name: with a.jpg and an opaque a.png, a.jpg is written first
      // and the PNG is then refused instead of replacing it.
      if (fs::exists(to)) throw render::PictureError("a picture of the same name is there already");
      std::ofstream stream(to, std::ios::binary);
      stream.write(reinterpret_cast<const char*>(picture.bytes.data()),
                   static_cast<std::streamsize>(picture.bytes.size()));
      // Flushing before the test brings out errors still hidden in the buffer; it also fails if
      // the file could not be opened.
      if (!stream.flush()) throw render::PictureError("cannot write " + to.string());
      in_bytes += bytes.size();
      out_bytes += picture.bytes.size();
    } catch (const std::exception& e) {
      std::cerr << "tazo_make_web_pictures: " << file.string() << ": " << e.what() << "\n";
      return 1;
    }
  }
  std::cout << "tazo_make_web_pictures: " << files.size() << " pictures, " << in_bytes / 1024 << " KB -> "
            << out_bytes / 1024 << " KB (at most " << side << " px a side, JPEG quality " << quality << ")\n";
  return 0;
}
