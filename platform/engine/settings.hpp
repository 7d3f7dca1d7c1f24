#pragma once
// Stored settings: integers (and texts) by key, kept in the app's data folder. Every change is
// written at once with an atomic replace (temporary file, fsync, rename), so a later run finds
// it and a crash mid-write leaves the previous file intact.
#include <map>
#include <string>

namespace engine {

class Settings {
 public:
  // An empty path keeps settings in memory only.
  explicit Settings(std::string path = {});

  int get_int(const std::string& key, int default_value = 0) const;
  void set_int(const std::string& key, int value);
  bool has_key(const std::string& key) const { return ints_.count(key) > 0; }
  void delete_key(const std::string& key);
  const std::string& path() const { return path_; }

 private:
  void load();
  void save() const;
  std::string path_;
  std::map<std::string, int> ints_;
};

// Writes `data` to `path` so that readers see either the old or the new content.
// Throws std::runtime_error on failure.
void write_file_atomic(const std::string& path, const std::string& data);

}  // namespace engine
