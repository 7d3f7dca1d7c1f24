#pragma once
// Opening the video and camera plug-in; internal to the vision layer, apart for tests.
#include <string>
#include <vector>

#include "platform/vision/capture_plugin.hpp"

namespace vision::detail {

// The interface of the first of `candidates` that is a capture plug-in of this build. Throws
// ImageError saying why each one failed.
const TazoCaptureApi& LoadCapturePlugin(const std::vector<std::string>& candidates);

}  // namespace vision::detail
