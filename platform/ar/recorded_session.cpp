/*
 * Reads, writes and plays back the text form of a recorded session. ReadRecordedSession checks the
 * file's size and loads it whole, ParseRecordedSession turns its lines into runs, each a view with
 * a repeat count, and RecordedSessionSource steps through the runs one frame per call. Malformed
 * text ends in a SessionError thrown by Parser::fail, so a caller gets a complete session or none.
 * FormatRecordedSession goes the other way and writes each pose as 16 numbers.
 */
#include "platform/ar/recorded_session.hpp"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace ar {

namespace {

constexpr int kMaxRunFrames = 100000;
constexpr long kMaxTotalFrames = 1000000;
constexpr long long kMaxSessionBytes = 64LL * 1024 * 1024;

// The tokens are views into `line`, so the text behind it must outlive them. Repeated blanks give
// no empty tokens.
std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Ties number and count checks to a source name and line, so that each failure says where it
// happened. It keeps only a view of the name, which must outlive it.
class Parser {
 public:
  Parser(std::string_view source, int line) : source_(source), line_(line) {}
  [[noreturn]] void fail(const std::string& problem) const {
    throw SessionError(std::string(source_) + ":" + std::to_string(line_) + ": " + problem);
  }
  float number(std::string_view token) const {
    float v = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    // The whole token must be consumed, so '1.5x' is refused. from_chars also accepts 'inf' and
    // 'nan', which the isfinite test rejects.
    if (ec != std::errc() || end != token.data() + token.size() || !std::isfinite(v))
      fail("'" + std::string(token) + "' is not a finite decimal number");
    return v;
  }
  int count(std::string_view token) const {
    int v = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    // A count too large for an int is reported through ec, so it fails here and does not wrap.
    if (ec != std::errc() || end != token.data() + token.size() || v < 1 || v > kMaxRunFrames)
      fail("frame count '" + std::string(token) + "' is not a whole number from 1 to " +
           std::to_string(kMaxRunFrames));
    return v;
  }

 private:
  std::string_view source_;
  int line_;
};

}  // namespace

// Counts repeats, not runs: runs of 1 and 30 frames give 31.
long RecordedSession::total_frames() const {
  long n = 0;
  for (const auto& r : runs) n += r.frames;
  return n;
}

RecordedSession ParseRecordedSession(std::string_view text, std::string_view source_name) {
  RecordedSession session;
  long total = 0;
  int line_no = 0;
  bool header_seen = false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // After the last line pos goes one past the size, which ends the loop; a final newline still
    // yields one empty line, skipped below.
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Parser p(source_name, line_no);
    auto tokens = split_blanks(line);
    // Tokens are never empty, so front() is valid; a '#' after leading blanks also starts a
    // comment.
    if (tokens.empty() || tokens[0].front() == '#') continue;
    if (!header_seen) {
      if (tokens.size() != 2 || tokens[0] != "tazo-session") p.fail("expected the header 'tazo-session 1'");
      if (tokens[1] != "1") p.fail("unsupported session version '" + std::string(tokens[1]) + "'");
      header_seen = true;
      continue;
    }
    const auto& word = tokens[0];
    if (word == "frame") {
      if (tokens.size() > 2) p.fail("'frame' takes at most one count");
      RecordedSession::Run run;
      run.frames = tokens.size() == 2 ? p.count(tokens[1]) : 1;
      total += run.frames;
      // Checked after each addition of at most kMaxRunFrames, so the sum stops near the limit and
      // cannot overflow.
      if (total > kMaxTotalFrames) p.fail("more than " + std::to_string(kMaxTotalFrames) + " frames");
      session.runs.push_back(std::move(run));
    } else if (word == "see") {
      if (session.runs.empty()) p.fail("'see' before the first 'frame'");
      // The counts include the word and the name: 2 + 3 = 5 for a position, 2 + 6 = 8 with angles,
      // 2 + 16 = 18 for a matrix.
      if (tokens.size() != 5 && tokens.size() != 8 && tokens.size() != 18)
        p.fail("'see' takes a name and 3, 6 or 16 numbers");
      Sighting s;
      s.name = std::string(tokens[1]);
      if (tokens.size() == 18) {
        for (std::size_t i = 0; i < 16; ++i) s.pose.m[i] = p.number(tokens[2 + i]);
      } else {
        engine::Vec3 t{p.number(tokens[2]), p.number(tokens[3]), p.number(tokens[4])};
        engine::Vec3 r;
        if (tokens.size() == 8) r = {p.number(tokens[5]), p.number(tokens[6]), p.number(tokens[7])};
        s.pose = engine::Mat4::trs(t, r, {1, 1, 1});
      }
      session.runs.back().frame.in_view.push_back(std::move(s));
    } else if (word == "points") {
      if (session.runs.empty()) p.fail("'points' before the first 'frame'");
      // Seven tokens are the word and six numbers, which make two points; a bare 'points' passes
      // and adds none.
      if ((tokens.size() - 1) % 3 != 0) p.fail("'points' takes x y z triples");
      auto& pts = session.runs.back().frame.feature_points;
      for (std::size_t i = 1; i + 2 < tokens.size(); i += 3)
        pts.push_back({p.number(tokens[i]), p.number(tokens[i + 1]), p.number(tokens[i + 2])});
    } else {
      p.fail("unknown line '" + std::string(word) + "'");
    }
  }
  if (!header_seen) Parser(source_name, line_no).fail("empty session: expected the header 'tazo-session 1'");
  return session;
}

RecordedSession ReadRecordedSession(const std::string& folder) {
  const std::string path = folder + "/" + kSessionFileName;
  // Opening at the end lets tellg() give the file's size before anything is loaded; seekg(0) then
  // goes back for the read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw SessionError(path + ": cannot be opened");
  const auto size = static_cast<long long>(in.tellg());
  if (size > kMaxSessionBytes)
    throw SessionError(path + ": " + std::to_string(size) + " bytes, more than a session may hold (" +
                       std::to_string(kMaxSessionBytes) + ")");
  in.seekg(0);
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw SessionError(path + ": cannot be read");
  return ParseRecordedSession(ss.str(), path);
}

std::string FormatRecordedSession(const RecordedSession& session) {
  std::ostringstream out;
  // Nine significant digits are enough for a float to read back as the same value.
  out.precision(9);
  out << "tazo-session 1\n";
  for (const auto& run : session.runs) {
    out << "frame";
    // A count of 1 is left out because the parser reads a bare 'frame' as one frame.
    if (run.frames != 1) out << ' ' << run.frames;
    out << '\n';
    for (const auto& s : run.frame.in_view) {
      out << "see " << s.name;
      for (float v : s.pose.m) out << ' ' << v;
      out << '\n';
    }
    if (!run.frame.feature_points.empty()) {
      out << "points";
      for (const auto& p : run.frame.feature_points) out << ' ' << p.x << ' ' << p.y << ' ' << p.z;
      out << '\n';
    }
  }
  return out.str();
}

CameraFrame RecordedSessionSource::next_frame() {
  CameraFrame frame;
  // Past the last run the frame stays empty, so the camera keeps delivering frames with nothing in
  // view.
  if (!finished()) frame = session_.runs[run_].frame;
  // A recording keeps no pictures; its camera is the scripted camera's.
  frame.width = kScriptedFrameWidth;
  frame.height = kScriptedFrameHeight;
  if (finished()) return frame;
  const auto& run = session_.runs[run_];
  // The view is copied before the position advances: a run of 2 is delivered with played_in_run_
  // at 0 and then 1, after which run_ moves on.
  if (++played_in_run_ >= run.frames) {
    ++run_;
    played_in_run_ = 0;
  }
  return frame;
}

}  // namespace ar
