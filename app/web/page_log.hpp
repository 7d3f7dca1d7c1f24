#pragma once
// What the page tells its tests and a person at the console: the app's log lines and the
// outcome of each game-server request, as the headless player's transcript writes them
// ("[1.234 s #74] log warning: ...", "[2.000 s #120] http: cid 10002 -> 200, 1030 bytes"),
// and the time each frame took. A request shows its cid and medallion only: its other fields
// and its answer may hold a token or an e-mail.
#include "platform/engine/log.hpp"
#include "platform/web/web_request.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tazo::web {

class PageLog {
 public:
  static constexpr std::size_t kMaxLines = 20000;  // the oldest go first

  void log(const engine::LogLine& line, double time, std::uint64_t frame);
  void request(const ::web::RequestOutcome& outcome, double time, std::uint64_t frame);
  const std::deque<std::string>& lines() const { return lines_; }
  std::size_t dropped() const { return dropped_; }

 private:
  void add(std::string line);
  std::deque<std::string> lines_;
  std::size_t dropped_ = 0;
};

// The CPU time of recent frames.
class FrameTimes {
 public:
  static constexpr std::size_t kKept = 240;
  void add(double ms);
  std::uint64_t frames() const { return frames_; }
  std::vector<double> recent() const { return {ms_.begin(), ms_.end()}; }

 private:
  std::deque<double> ms_;
  std::uint64_t frames_ = 0;
};

}  // namespace tazo::web
