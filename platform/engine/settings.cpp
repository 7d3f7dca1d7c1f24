/*
 * Keeps integer settings in a map and mirrors them to a JSON file under the key "ints". The
 * constructor loads the file once; after that, reads come from memory and each set or successful
 * delete rewrites the whole file through write_file_atomic(). That function throws on failure, but
 * save() catches and logs it, so a setting that could not be stored still holds for this run.
 */
#include "platform/engine/settings.hpp"

#include "platform/engine/log.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace engine {

void write_file_atomic(const std::string& path, const std::string& data) {
  namespace fs = std::filesystem;
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  // The temporary file sits beside the target because rename is atomic only within one file
  // system; the process id keeps two processes from sharing it.
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + tmp + ": " + std::strerror(errno));
  const char* buf = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, buf, left);
    if (n < 0) {
      // A signal arrived before anything was written, so try again.
      if (errno == EINTR) continue;
      // Saved first, since close and unlink may change errno.
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      throw std::runtime_error("cannot write " + tmp + ": " + std::strerror(err));
    }
    // write may take only part of the data; go on from where it stopped.
    buf += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the new name on incomplete
  // content.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot flush " + tmp);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot replace " + path + ": " + std::strerror(err));
  }
  // Make the rename itself durable.
  std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
  // Best effort: the file is already replaced, so a failure here is not reported.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

Settings::Settings(std::string path) : path_(std::move(path)) { load(); }

void Settings::load() {
  if (path_.empty()) return;
  std::ifstream in(path_);
  // A missing file, as on a first run, simply means no settings yet.
  if (!in) return;
  std::stringstream ss;
  ss << in.rdbuf();
  try {
    auto j = nlohmann::json::parse(ss.str());
    if (!j.is_object() || !j.contains("ints") || !j["ints"].is_object())
      throw std::runtime_error("no ints object");
    for (auto& [k, v] : j["ints"].items())
      if (v.is_number_integer()) ints_[k] = v.get<int>();
  } catch (const std::exception& ex) {
    // A damaged file is kept aside rather than overwritten, so nothing is lost silently.
    log_warning(std::string("Stored settings unreadable, starting empty: ") + ex.what());
    // The error_code form keeps a failed rename from throwing out of the constructor.
    std::error_code ec;
    std::filesystem::rename(path_, path_ + ".damaged", ec);
  }
}

void Settings::save() const {
  if (path_.empty()) return;
  nlohmann::json j;
  // Created even for an empty map, because load() treats a file without this object as damaged.
  j["ints"] = nlohmann::json::object();
  for (auto& [k, v] : ints_) j["ints"][k] = v;
  try {
    write_file_atomic(path_, j.dump(2));
  } catch (const std::exception& ex) {
    log_error(std::string("Stored settings not saved: ") + ex.what());
  }
}

int Settings::get_int(const std::string& key, int default_value) const {
  auto it = ints_.find(key);
  return it == ints_.end() ? default_value : it->second;
}

void Settings::set_int(const std::string& key, int value) {
  ints_[key] = value;
  save();
}

void Settings::delete_key(const std::string& key) {
  // Deleting an absent key does not touch the disk.
  if (ints_.erase(key)) save();
}

}  // namespace engine
