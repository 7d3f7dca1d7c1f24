/*
 * Makes a uniquely named folder on construction, writes plain text and small tracker data files
 * below it on request, and deletes the whole tree on destruction.
 */
#include "testing/temp_folder.hpp"

#include "platform/trackerdata/tracker_data.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tazo::testing {

TempFolder::TempFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string and path_
  // is taken from it only after the call.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload reports a failed removal through ec; a filesystem exception leaving a
  // destructor would end the test program.
  std::filesystem::remove_all(path_, ec);
}

std::string TempFolder::write_text(const std::string& relative, const std::string& text) const {
  const auto full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream(full, std::ios::binary) << text;
  return full.string();
}

std::string TempFolder::write_tracker(const std::string& relative, const std::string& name) const {
  trackerdata::TrackerData d;
  d.name = name;
  d.width = 64;
  d.height = 64;
  const auto full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  trackerdata::WriteTrackerData(full.string(), d);
  return full.string();
}

}  // namespace tazo::testing
