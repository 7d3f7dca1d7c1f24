#pragma once
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/trackerdata/tracker_data.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace artest {

// A folder under the system's temporary folder, removed with its content.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str(const std::string& relative = {}) const { return (path_ / relative).string(); }
  // Writes a name-only tracker data file for `name` at `relative`; returns its full path.
  std::string write_tracker(const std::string& relative, const std::string& name) const;
  std::string write_text(const std::string& relative, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

// Steps until the tracker reports its data loaded (the worker is a real thread).
bool step_until_loaded(engine::Engine& e, int max_frames = 600);

}  // namespace artest
