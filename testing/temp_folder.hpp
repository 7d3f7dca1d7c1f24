#pragma once
// A fresh folder under the system's temporary folder for one test, removed with everything in
// it afterwards.
#include <filesystem>
#include <string>

namespace tazo::testing {

class TempFolder {
 public:
  // The folder's name starts with `prefix`, so that one left behind says which tests made it.
  explicit TempFolder(const std::string& prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str(const std::string& relative = {}) const { return (path_ / relative).string(); }
  // Writes `text` at `relative`, making the folders on the way; returns the file's full path.
  std::string write_text(const std::string& relative, const std::string& text) const;
  // Writes a name-only tracker data file (64 x 64) for `name` at `relative`; returns its full path.
  std::string write_tracker(const std::string& relative, const std::string& name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace tazo::testing
