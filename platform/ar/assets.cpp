/*
 * Copies a packed asset out to a file on disk and hands the new path to a callback. ExtractAsset
 * waits one frame, checks the name, copies the file, then calls on_done; a refusal or a failed
 * copy is logged and on_done is not called. The target folder is the override if set, else one
 * under the engine's data folder, else a temporary folder named after the process id.
 */
#include "platform/ar/assets.hpp"

#include "platform/ar/tracker.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"

#include <unistd.h>
#include <filesystem>
#include <system_error>

namespace ar {

namespace fs = std::filesystem;

namespace {
std::string& folder_override() {
  static std::string f;
  return f;
}
const bool kResetRegistered = [] {
  engine::Engine::on_new_run([] { folder_override().clear(); });
  return true;
}();

// Counts the extraction for the tracker for as long as the task lives, also when the task
// ends with its component.
struct InFlight {
  InFlight() { TrackerManager::instance().extraction_started(); }
  ~InFlight() { TrackerManager::instance().extraction_finished(); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
};

// Judges the text of the path alone: "a/b.dat" passes, while "a/../b.dat" is refused although it
// would end up inside.
bool stays_inside(const fs::path& relative) {
  if (relative.empty() || relative.is_absolute()) return false;
  for (const auto& part : relative)
    if (part == "..") return false;
  return true;
}
}  // namespace

void set_extraction_folder(std::string folder) {
  (void)kResetRegistered;
  folder_override() = std::move(folder);
}

std::string extraction_folder() {
  if (!folder_override().empty()) return folder_override();
  auto* e = engine::Engine::current_or_null();
  if (e && !e->data_folder().empty()) return e->data_folder() + "/ar-extracted";
  return (fs::temp_directory_path() / ("tazo-ar-extracted-" + std::to_string(::getpid()))).string();
}

engine::Task ExtractAsset(std::string file_name, std::function<void(const std::string&)> on_done) {
  // Created before the first wait, so the extraction counts during that frame too, and every
  // co_return releases it.
  InFlight counted;
  co_await engine::next_frame();
  const fs::path relative(file_name);
  if (!stays_inside(relative)) {
    engine::log_error("Asset extraction refused: '" + file_name + "' is not a path inside the packed assets");
    co_return;
  }
  const fs::path from = fs::path(engine::Engine::current().packed_assets_folder()) / relative;
  const fs::path to = fs::path(extraction_folder()) / relative;
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (!ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    engine::log_error("Asset extraction of '" + file_name + "' failed: " + ec.message());
    co_return;
  }
  if (on_done) on_done(to.string());
}

}  // namespace ar
