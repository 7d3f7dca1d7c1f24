#pragma once
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/trackerdata/tracker_data.hpp"
#include "testing/temp_folder.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace artest {

// Steps until the tracker reports its data loaded (the worker is a real thread).
bool step_until_loaded(engine::Engine& e, int max_frames = 600);

}  // namespace artest
