#include "support.hpp"

#include "platform/ar/tracker.hpp"

#include <chrono>
#include <thread>

namespace artest {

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
