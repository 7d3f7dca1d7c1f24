#include "app/player/session_script.hpp"

#include <charconv>
#include <map>

namespace tazo::player {
namespace {

struct Verb {
  int min_args;
  int max_args;
};

const std::map<std::string, Verb, std::less<>>& verbs() {
  static const std::map<std::string, Verb, std::less<>> v = {
      {"signin", {1, 2}},                      // ok [ACCOUNT] | cancel | fail "REPORT"
      {"start", {0, 0}},   {"press", {1, 1}},  // NAME
      {"touch", {2, 2}},                       // X Y
      {"touch2", {4, 5}},                      // X1 Y1 X2 Y2 [FRAMES]
      {"drag", {4, 5}},                        // X1 Y1 X2 Y2 [FRAMES]
      {"pinch", {8, 9}},                       // X1 Y1 X2 Y2 TOX1 TOY1 TOX2 TOY2 [FRAMES]
      {"back", {0, 0}},    {"wait", {1, 1}},   // SECONDS
      {"frames", {1, 1}},                      // N
      {"show", {1, 6}},                        // MARKER [at X Y Z] [FRAMES]
      {"session", {1, 1}},                     // FOLDER | VIDEO
      {"pause", {0, 0}},   {"resume", {0, 0}},
      {"expect", {2, 3}},  // text|panel|scene|collected|log VALUE ...
      {"screen", {0, 0}},  {"quit", {0, 0}},
  };
  return v;
}

bool is_number(const std::string& s) {
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

std::vector<std::string> SplitWords(std::string_view line, int line_number) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size() || line[i] == '#') break;
    std::string word;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '\\' && i < line.size()) {
          word += line[i++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          word += c;
        }
      }
      if (!closed) throw ScriptError(line_number, "unclosed quote");
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') word += line[i++];
    }
    out.push_back(std::move(word));
  }
  return out;
}

Command ParseCommand(std::string_view line, int line_number) {
  Command c;
  c.line = line_number;
  c.text = std::string(line);
  while (!c.text.empty() && (c.text.back() == '\r' || c.text.back() == ' ')) c.text.pop_back();
  auto words = SplitWords(line, line_number);
  if (words.empty()) return c;
  c.verb = words[0];
  c.args.assign(words.begin() + 1, words.end());
  auto it = verbs().find(c.verb);
  if (it == verbs().end()) throw ScriptError(line_number, "unknown command '" + c.verb + "'");
  if (c.verb == "expect" && c.args.size() >= 2) {
    // "expect KIND VALUE within SECONDS"
    if (c.args.size() == 4 && c.args[2] == "within") {
      if (!is_number(c.args[3])) throw ScriptError(line_number, "within needs a number of seconds");
      c.within = std::stod(c.args[3]);
      c.args.resize(2);
    }
    static const char* kinds[] = {"text", "panel", "scene", "collected", "log", "no-text"};
    bool known = false;
    for (auto* k : kinds) known |= c.args[0] == k;
    if (!known) throw ScriptError(line_number, "expect what? (text, no-text, panel, scene, collected, log)");
  }
  int n = static_cast<int>(c.args.size());
  if (n < it->second.min_args || n > it->second.max_args)
    throw ScriptError(line_number, "wrong number of arguments for '" + c.verb + "'");
  auto numbers = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < c.args.size(); ++i)
      if (!is_number(c.args[i])) throw ScriptError(line_number, "'" + c.args[i] + "' is not a number");
  };
  if (c.verb == "touch" || c.verb == "touch2" || c.verb == "drag" || c.verb == "pinch" || c.verb == "wait" ||
      c.verb == "frames")
    numbers(0, c.args.size());
  if (c.verb == "show") {
    // show MARKER [at X Y Z] [FRAMES]
    std::size_t i = 1;
    if (i < c.args.size() && c.args[i] == "at") {
      if (c.args.size() < i + 4) throw ScriptError(line_number, "'at' needs X Y Z");
      numbers(i + 1, i + 4);
      i += 4;
    }
    if (i < c.args.size()) {
      numbers(i, i + 1);
      ++i;
    }
    if (i != c.args.size()) throw ScriptError(line_number, "show MARKER [at X Y Z] [FRAMES]");
  }
  if (c.verb == "signin") {
    const std::string& k = c.args[0];
    if (k != "ok" && k != "cancel" && k != "fail") throw ScriptError(line_number, "signin ok|cancel|fail");
  }
  return c;
}

std::vector<Command> ParseScript(std::string_view text) {
  std::vector<Command> out;
  int line_number = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    ++line_number;
    Command c = ParseCommand(text.substr(pos, end - pos), line_number);
    if (!c.verb.empty()) out.push_back(std::move(c));
    pos = end + 1;
  }
  return out;
}

const char* ScriptHelp() {
  return R"(Session script commands (one a line, '#' comments, "quoted words"):
  signin ok [ACCOUNT] | signin cancel | signin fail "REPORT"   how the next sign-in ends
  start                          launch the app (implicit before the first other command)
  press NAME                     press the button on the object NAME
  touch X Y                      one finger taps the screen point (pixels, origin bottom-left)
  touch2 X1 Y1 X2 Y2 [FRAMES]    two fingers held still (default 1 frame)
  drag X1 Y1 X2 Y2 [FRAMES]      one finger moves from the first point to the second
  pinch X1 Y1 X2 Y2 TX1 TY1 TX2 TY2 [FRAMES]   two fingers move to new points
  back                           the back key
  wait SECONDS | frames N        let time pass
  show MARKER [at X Y Z] [FRAMES]   a medallion in front of the camera (default 1 frame)
  session FOLDER|VIDEO           play a recorded camera session (a folder with session.txt), or
                                 a folder of photos (PNG/JPEG, name order) or a video file into
                                 the camera through the image recogniser, one per engine frame
  pause | resume                 the app goes to the background and back
  expect text|no-text "TEXT" [within SECONDS]
  expect panel NAME | scene NAME | collected MARKER | log "TEXT" [within SECONDS]
  screen                         print the screen
  quit                           end the app)";
}

}  // namespace tazo::player
