/*
 * Builds each message into one LogLine and passes it to the console and to every registered sink.
 * The sinks, the console switch and the id counter sit in one process-wide registry under a single
 * mutex, so lines from several threads reach the sinks one at a time. LogCapture is a sink too:
 * its callback fills a shared buffer with its own mutex, and its readers copy from or search that
 * buffer.
 */
#include "platform/engine/log.hpp"

#include "platform/engine/object.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>

namespace engine {
namespace {
struct Registry {
  std::mutex mutex;
  std::map<int, LogSink> sinks;
  int next = 1;
  bool console = true;
};
// Built on first use, so logging from another file's static initialiser finds a ready registry.
Registry& registry() {
  static Registry r;
  return r;
}
}  // namespace

std::string_view to_string(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
  }
  // Reached only by a value outside the enumerators.
  return "info";
}

void log(LogLevel level, std::string_view text, const Object* context) {
  // The context's text is made before the lock is taken, so a to_string() that itself logs does
  // not deadlock.
  LogLine line{level, std::string(text), context ? context->to_string() : std::string()};
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.console) {
    std::fprintf(stderr, "[%s] %s\n", std::string(to_string(level)).c_str(), line.text.c_str());
  }
  // Runs in id order, which is the order of adding, with the mutex held. A sink must therefore not
  // log or add or remove sinks, since std::mutex is not recursive.
  for (auto& [id, sink] : r.sinks) sink(line);
}

void log_info(std::string_view text, const Object* context) { log(LogLevel::Info, text, context); }
void log_warning(std::string_view text, const Object* context) { log(LogLevel::Warning, text, context); }
void log_error(std::string_view text, const Object* context) { log(LogLevel::Error, text, context); }

int add_log_sink(LogSink sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  int id = r.next++;
  r.sinks.emplace(id, std::move(sink));
  return id;
}

void remove_log_sink(int id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // An unknown id, such as the -1 of a failed file sink, erases nothing. Once the lock is ours, no
  // sink is running.
  r.sinks.erase(id);
}

void set_console_log(bool on) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.console = on;
}

int add_file_log_sink(const std::string& path) {
  // std::function needs a copyable callable and an ofstream cannot be copied, hence the
  // shared_ptr. The file closes when the last copy of the sink goes.
  auto file = std::make_shared<std::ofstream>(path, std::ios::app);
  if (!*file) return -1;
  return add_log_sink([file](const LogLine& l) {
    *file << '[' << to_string(l.level) << "] " << l.text << '\n';
    file->flush();
  });
}

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<LogLine> lines;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  // The sink holds the state itself rather than this, so the buffer lives as long as either side
  // needs it.
  auto s = state_;
  id_ = add_log_sink([s](const LogLine& l) {
    std::lock_guard lock(s->mutex);
    s->lines.push_back(l);
  });
}

LogCapture::~LogCapture() { remove_log_sink(id_); }

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

std::vector<std::string> LogCapture::texts() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> out;
  out.reserve(state_->lines.size());
  for (auto& l : state_->lines) out.push_back(l.text);
  return out;
}

bool LogCapture::contains(std::string_view text) const { return count(text) > 0; }

bool LogCapture::contains_substring(std::string_view part) const {
  std::lock_guard lock(state_->mutex);
  return std::any_of(state_->lines.begin(), state_->lines.end(),
                     [&](const LogLine& l) { return l.text.find(part) != std::string::npos; });
}

std::size_t LogCapture::count(std::string_view text) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::count_if(state_->lines.begin(), state_->lines.end(),
                                                [&](const LogLine& l) { return l.text == text; }));
}

void LogCapture::clear() {
  std::lock_guard lock(state_->mutex);
  state_->lines.clear();
}

}  // namespace engine
