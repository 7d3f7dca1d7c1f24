/*
 * Gives the tests real tracker and text files in a throwaway folder, and steps the engine until
 * those files are loaded. The folder comes first, then the files written into it, then the wait;
 * its destructor deletes everything, so it must outlive any loading from it.
 */
#include "support.hpp"

#include "platform/ar/tracker.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace artest {

TempFolder::TempFolder() {
  // The process id separates test programs running at once, and the counter separates folders
  // within one, as in tazo-ar-test-812-0 and tazo-ar-test-812-1.
  static std::atomic<int> n{0};
  path_ = std::filesystem::temp_directory_path() /
          ("tazo-ar-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  std::filesystem::create_directories(path_);
}
TempFolder::~TempFolder() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempFolder::write_tracker(const std::string& relative, const std::string& name) const {
  ar::TrackerData d;
  d.name = name;
  d.width = 64;
  d.height = 64;
  auto full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  ar::WriteTrackerData(full.string(), d);
  return full.string();
}

std::string TempFolder::write_text(const std::string& relative, const std::string& text) const {
  auto full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream(full, std::ios::binary) << text;
  return full.string();
}

bool step_until_loaded(engine::Engine& e, int max_frames) {
  for (int i = 0; i < max_frames; ++i) {
    if (ar::TrackerManager::instance().is_tracker_data_load_completed()) return true;
    // The worker reads real files; give it a moment between frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    e.step();
  }
  return false;
}

}  // namespace artest
