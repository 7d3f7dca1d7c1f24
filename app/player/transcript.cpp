/*
 * Gathers stamped events and writes them, with each command's start and outcome, as text or as
 * JSON lines. Events wait in `pending_` until `flush()` takes the whole batch and prints it, or,
 * in JSON form while a command runs, adds it to `events_` for `end()` to write. `begin()` and
 * `end()` bracket a command and flush first, so that an event lands on the right side of the
 * boundary. The mutex guards the pending events, the log history and the published stamp; the
 * stream and the per-command state are used without it, so the calls that print belong on one
 * thread.
 */
#include "app/player/transcript.hpp"

#include <cstdio>

namespace tazo::player {
namespace {

const char* KindName(Event::Kind k) {
  switch (k) {
    case Event::Kind::Log: return "log";
    case Event::Kind::Request: return "http";
    case Event::Kind::Camera: return "camera";
    case Event::Kind::Note: return "note";
  }
  return "?";
}

// Rounds by adding a half and cutting the fraction: 12.3456 s becomes 12346.1, then 12346, then
// 12.346. This holds for times from zero up.
nlohmann::json StampJson(Stamp at) {
  // Milliseconds are as fine as the virtual clock's frames need.
  return {{"time", static_cast<double>(static_cast<long long>(at.time * 1000.0 + 0.5)) / 1000.0},
          {"frame", at.frame}};
}

// The stamp is left out of the comparison, so a line repeated frame after frame still counts as
// the same.
bool SameLine(const Event& a, const Event& b) {
  return a.kind == b.kind && a.level == b.level && a.text == b.text;
}

}  // namespace

std::string ToText(Stamp at) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f s #%llu", at.time, static_cast<unsigned long long>(at.frame));
  return buf;
}

void Transcript::add(Event event) {
  std::lock_guard lock(mutex_);
  if (event.kind == Event::Kind::Log) {
    // The text is copied here because the event itself is moved into `pending_` below.
    history_.push_back(event.text);
    // At 200001 lines the oldest goes and `dropped_` rises by one, so `history_[0]` is still line
    // number `dropped_` counted from the start.
    if (history_.size() > kMaxLogHistory) {
      history_.pop_front();
      ++dropped_;
    }
  }
  pending_.push_back(std::move(event));
}

void Transcript::log(const engine::LogLine& line, Stamp at) {
  Event e;
  e.kind = Event::Kind::Log;
  e.at = at;
  e.level = line.level;
  e.text = line.text;
  e.json = {{"level", std::string(engine::to_string(line.level))}, {"text", line.text}};
  add(std::move(e));
}

void Transcript::publish(Stamp at) {
  std::lock_guard lock(mutex_);
  published_ = at;
}

Stamp Transcript::published() const {
  std::lock_guard lock(mutex_);
  return published_;
}

void Transcript::note(const std::string& text, Stamp at, bool stamped) {
  if (in_command_) {
    Event e;
    e.kind = Event::Kind::Note;
    e.at = at;
    e.text = text;
    e.json = {{"note", text}};
    add(std::move(e));
    flush();  // a note is news: what came before it goes out with it
    return;
  }
  // Between commands the note is written directly, so the events still pending must go out first
  // to keep the order.
  flush();
  if (json_) {
    nlohmann::json j{{"note", text}};
    if (stamped) j.update(StampJson(at));
    out_ << j.dump() << "\n";
  } else {
    out_ << "# " << text << (stamped ? "    (" + ToText(at) + ")" : "") << "\n";
  }
  out_.flush();
}

void Transcript::plain(const std::string& text, bool newline) {
  out_ << text << (newline && (text.empty() || text.back() != '\n') ? "\n" : "");
  out_.flush();
}

std::vector<Event> Transcript::take() {
  std::lock_guard lock(mutex_);
  // Swapping the batch out keeps the lock short: other threads can add events while this one is
  // formatted and written.
  return std::exchange(pending_, {});
}

void Transcript::begin(const Command& c, Stamp at) {
  flush();  // lines of the time between commands belong before this one
  // Set only after the flush; otherwise the JSON form would put the earlier events into this
  // command's list.
  in_command_ = true;
  start_ = at;
  shown_[0] = shown_[1] = cut_[0] = cut_[1] = 0;
  events_ = nlohmann::json::array();
  if (!json_) {
    out_ << "> " << c.text << "    (line " << c.line << ", " << ToText(at) << ")\n";
    out_.flush();
  }
}

void Transcript::flush() {
  auto events = take();
  if (events.empty()) return;
  if (json_) {
    for (auto& e : events) {
      nlohmann::json j = StampJson(e.at);
      // Requests and camera frames are nested under a key of their own; the members of logs and
      // notes sit beside `time` and `frame`.
      if (e.kind == Event::Kind::Request) j["request"] = e.json;
      else if (e.kind == Event::Kind::Camera) j["camera"] = e.json;
      else j.update(e.json);
      if (in_command_) {
        events_.push_back(std::move(j));
      } else {
        out_ << j.dump() << "\n";
      }
    }
  } else {
    print_text(events);
  }
  out_.flush();
}

// Builds the summary and resets the counts, so each cut line is reported once: 3 and 2 give "  ...
// 3 more log lines, 2 more camera frames".
std::string Transcript::cut_text() {
  std::string out;
  if (cut_[0]) out = std::to_string(cut_[0]) + " more log lines";
  if (cut_[1]) out += (out.empty() ? "" : ", ") + std::to_string(cut_[1]) + " more camera frames";
  cut_[0] = cut_[1] = 0;
  return out.empty() ? out : "  ... " + out;
}

void Transcript::print_text(const std::vector<Event>& events) {
  std::size_t i = 0;
  while (i < events.size()) {
    const Event& e = events[i];
    // Events `i` to `j - 1` form one run of the same line. Runs are found within one batch, so a
    // flush in the middle of a run splits it.
    std::size_t j = i + 1;
    if (!full_log_)
      while (j < events.size() && SameLine(events[j], e)) ++j;
    // Requests and notes are never cut: they say what the server answered and where a wait stands.
    const int kind = e.kind == Event::Kind::Log ? 0 : e.kind == Event::Kind::Camera ? 1 : -1;
    if (kind >= 0 && !full_log_ && shown_[kind] >= kMaxTextLines) {
      // Counts the events, not the folded lines: a run of 5 past the limit adds 5 here, while a
      // printed run takes only one of the 40 places.
      cut_[kind] += j - i;
      i = j;
      continue;
    }
    if (e.kind == Event::Kind::Note)
      if (std::string cut = cut_text(); !cut.empty()) out_ << cut << "\n";
    out_ << "  [" << ToText(e.at) << "] " << KindName(e.kind);
    if (e.kind == Event::Kind::Log && e.level != engine::LogLevel::Info)
      out_ << " " << engine::to_string(e.level);
    out_ << ": " << e.text;
    if (j - i > 1) out_ << "   (x" << (j - i) << ", to " << ToText(events[j - 1].at) << ")";
    out_ << "\n";
    if (kind >= 0) ++shown_[kind];
    i = j;
  }
}

void Transcript::end(const Command& c, const Outcome& o, Stamp at, const std::string& screen_text,
                     const nlohmann::json& screen_json, bool screen_always) {
  // Must come before `in_command_` is cleared, or the last events would miss this command's `log`
  // array.
  flush();
  in_command_ = false;
  if (json_) {
    nlohmann::json j;
    j["line"] = c.line;
    j["command"] = c.text;
    j.update(StampJson(start_));
    j["ok"] = o.ok;
    if (!o.message.empty()) j["message"] = o.message;
    j["log"] = std::exchange(events_, nlohmann::json::array());
    if (!screen_json.is_null()) j["screen"] = screen_json;
    j["end"] = StampJson(at);
    out_ << j.dump() << "\n";
  } else {
    if (std::string cut = cut_text(); !cut.empty()) out_ << cut << " (--full-log shows them)\n";
    if (!o.message.empty()) out_ << "  " << o.message << (o.message.back() == '\n' ? "" : "\n");
    // When the screen has just become empty nothing is printed, but `last_screen_` is still
    // cleared for the next comparison.
    if (!screen_text.empty() || !last_screen_.empty()) {
      if (screen_text == last_screen_ && !screen_always) out_ << "  screen: unchanged\n";
      else out_ << screen_text;
      last_screen_ = screen_text;
    }
  }
  out_.flush();
}

void Transcript::result(bool passed) {
  flush();
  if (json_) out_ << nlohmann::json{{"result", passed ? "passed" : "failed"}}.dump() << "\n";
  else out_ << (passed ? "session passed\n" : "session FAILED\n");
  out_.flush();
}

std::uint64_t Transcript::log_count() const {
  std::lock_guard lock(mutex_);
  return dropped_ + history_.size();
}

bool Transcript::logged(const std::string& text, std::uint64_t from) const {
  std::lock_guard lock(mutex_);
  // `from` counts from the first line ever logged. With 50 lines dropped, 60 becomes index 10, and
  // 20 becomes 0, the oldest line kept.
  const std::uint64_t start = from > dropped_ ? from - dropped_ : 0;
  for (std::size_t i = static_cast<std::size_t>(start); i < history_.size(); ++i)
    if (history_[i].find(text) != std::string::npos) return true;
  return false;
}

std::vector<std::string> Transcript::logged_lines(std::uint64_t from, std::size_t max) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  const std::uint64_t start = from > dropped_ ? from - dropped_ : 0;
  for (std::size_t i = static_cast<std::size_t>(start); i < history_.size() && out.size() < max; ++i)
    out.push_back(history_[i]);
  return out;
}

std::uint64_t Transcript::forgotten() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace tazo::player
