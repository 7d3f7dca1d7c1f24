#pragma once
// Extraction of packed assets: on a phone the files shipped inside the app cannot be read by
// path, so the tracker gets a copy in readable storage.
#include "platform/engine/task.hpp"

#include <functional>
#include <string>

namespace ar {

// A frame-stepped task to run on a component: in the next frame it copies
// <packed assets folder>/<file_name> to the extraction folder and then calls `on_done` with
// the copy's full path. A name that leaves the packed assets folder, or a file that cannot
// be read or copied, is one error line and no call. While it runs the tracker counts it, so
// a tracker data load is not reported complete before the file has been added.
engine::Task ExtractAsset(std::string file_name, std::function<void(const std::string&)> on_done);

// Where copies go: <data folder>/ar-extracted, or a folder under the system's temporary
// folder when the app has no data folder. A driver may set another.
void set_extraction_folder(std::string folder);
std::string extraction_folder();

}  // namespace ar
