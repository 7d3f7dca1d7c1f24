#pragma once
// The engine's log: plain text lines at three levels, to any number of sinks
// (console, file, in-memory capture). Safe to call from any thread.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class Object;

enum class LogLevel { Info, Warning, Error };
std::string_view to_string(LogLevel level);

struct LogLine {
  LogLevel level = LogLevel::Info;
  std::string text;
  std::string context;  // the context object's text form, or empty
};

using LogSink = std::function<void(const LogLine&)>;

void log_info(std::string_view text, const Object* context = nullptr);
void log_warning(std::string_view text, const Object* context = nullptr);
void log_error(std::string_view text, const Object* context = nullptr);
void log(LogLevel level, std::string_view text, const Object* context = nullptr);

// Sinks are identified by the id returned on add.
int add_log_sink(LogSink sink);
void remove_log_sink(int id);
// The console sink (stderr) is on by default; tests and the transcript turn it off.
void set_console_log(bool on);
// Appends every line to `path`; returns the sink id, or -1 if the file cannot be opened.
int add_file_log_sink(const std::string& path);

// Collects lines while it lives; what tests read.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  std::vector<std::string> texts() const;
  bool contains(std::string_view text) const;            // some line equals text
  bool contains_substring(std::string_view part) const;  // some line holds part
  std::size_t count(std::string_view text) const;
  void clear();

 private:
  struct State;
  std::shared_ptr<State> state_;
  int id_ = -1;
};

}  // namespace engine
