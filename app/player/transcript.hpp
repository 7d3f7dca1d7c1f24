#pragma once
// The transcript of a session, as text for a person or as JSON lines for a program, with the
// same content: each command with the app time and frame at which it began, then what happened
// while it ran (log lines, game-server requests, camera frames, notes), each stamped, in the
// order it came, then its outcome and the screen.
//
// The text form prints a command's line when it begins and its events as they are flushed, so a
// long wait shows what the app logged between its notes; it folds runs of the same line and
// shows at most kMaxTextLines log lines and as many camera frames of a command (unless full_log):
// requests and notes are never cut. The JSON form is always complete:
// one object per command, written when it ends.
#include "app/player/session_script.hpp"
#include "platform/engine/log.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace tazo::player {

// App time (seconds on the engine's clock) and frame number.
struct Stamp {
  double time = 0;
  std::uint64_t frame = 0;
};
std::string ToText(Stamp at);  // "12.350 s #741"

struct Event {
  enum class Kind { Log, Request, Camera, Note };
  Kind kind = Kind::Log;
  Stamp at;
  engine::LogLevel level = engine::LogLevel::Info;  // of a log line
  std::string text;                                 // what the text form shows after the kind
  nlohmann::json json;                              // the JSON form's members, without the stamp
};

class Transcript {
 public:
  static constexpr std::size_t kMaxTextLines = 40;
  static constexpr std::size_t kMaxLogHistory = 200000;  // lines kept for `expect log`

  Transcript(std::ostream& out, bool json, bool full_log) : out_(out), json_(json), full_log_(full_log) {}

  // Any thread: an event of the command that runs (or of the next one, between commands).
  void add(Event event);
  void log(const engine::LogLine& line, Stamp at);
  // Where the app is; stamps the lines of other threads.
  void publish(Stamp at);
  Stamp published() const;

  // A note: printed at once between commands, an event of the command while one runs.
  void note(const std::string& text, Stamp at, bool stamped);
  // Text that is not part of the transcript's structure (an error before the session starts).
  void plain(const std::string& text, bool newline = true);

  void begin(const Command& command, Stamp at);
  void flush();  // the text form prints the events gathered so far
  void end(const Command& command, const Outcome& outcome, Stamp at, const std::string& screen_text,
           const nlohmann::json& screen_json, bool screen_always);
  void result(bool passed);

  // Lines logged so far, counted from the start, and whether one from `from` on holds `text`.
  std::uint64_t log_count() const;
  bool logged(const std::string& text, std::uint64_t from) const;
  // The lines from `from` on (at most `max`), for a failed expectation.
  std::vector<std::string> logged_lines(std::uint64_t from, std::size_t max) const;
  std::uint64_t forgotten() const;  // lines dropped from the front of the history

 private:
  void print_text(const std::vector<Event>& events);
  std::vector<Event> take();

  std::ostream& out_;
  const bool json_, full_log_;
  mutable std::mutex mutex_;
  std::vector<Event> pending_;
  std::deque<std::string> history_;
  std::uint64_t dropped_ = 0;  // history lines forgotten
  Stamp published_;
  bool in_command_ = false;
  Stamp start_;                                      // of the running command
  nlohmann::json events_ = nlohmann::json::array();  // the JSON form's events of this command
  // Text form: log and camera lines shown in this command, and those cut since the last note.
  std::size_t shown_[2] = {0, 0}, cut_[2] = {0, 0};
  std::string cut_text();
  std::string last_screen_;
};

}  // namespace tazo::player
