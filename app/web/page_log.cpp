/*
 * Formats log lines and request outcomes under a shared time and frame stamp and keeps them in a
 * bounded queue, beside a bounded list of frame times.
 */
#include "app/web/page_log.hpp"

#include <cstdio>

namespace tazo::web {
namespace {

std::string Stamp(double time, std::uint64_t frame) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "[%.3f s #%llu] ", time, static_cast<unsigned long long>(frame));
  return buf;
}

}  // namespace

void PageLog::add(std::string line) {
  lines_.push_back(std::move(line));
  if (lines_.size() > kMaxLines) {
    lines_.pop_front();
    // Counts removed lines so that a reader's position since the start stays valid: after 20001
    // lines, position 20000 minus 1 dropped is index 19999, the newest line.
    ++dropped_;
  }
}

void PageLog::log(const engine::LogLine& line, double time, std::uint64_t frame) {
  std::string text = Stamp(time, frame) + "log";
  if (line.level != engine::LogLevel::Info) text += " " + std::string(engine::to_string(line.level));
  add(text + ": " + line.text);
}

void PageLog::request(const ::web::RequestOutcome& r, double time, std::uint64_t frame) {
  std::string cid, marker;
  // Only these two fields are copied out; if one is repeated, the last value wins.
  for (const auto& [k, v] : r.fields) {
    if (k == "cid") cid = v;
    else if (k == "marker_id") marker = v;
  }
  std::string what = cid.empty() ? "request " + ::web::UrlPath(r.url) : "cid " + cid;
  if (!marker.empty()) what += " " + marker;
  std::string outcome;
  // Tested before the status, so a released request is not reported as unanswered.
  if (r.released) outcome = "released before its answer";
  else if (r.status == 0) outcome = "no answer: " + r.error;
  else
    outcome = std::to_string(r.status) + (r.error.empty() ? "" : " (" + r.error + ")") + ", " +
              std::to_string(r.answer_bytes) + " bytes";
  add(Stamp(time, frame) + "http: " + what + " -> " + outcome);
}

void FrameTimes::add(double ms) {
  // Keeps counting after old times are discarded, so it can exceed the number of times kept.
  ++frames_;
  ms_.push_back(ms);
  if (ms_.size() > kKept) ms_.pop_front();
}

}  // namespace tazo::web
