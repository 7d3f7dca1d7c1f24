/*
 * Turns script text into checked commands and runs none of them. ReadScriptFile loads the text
 * under a size cap and ParseScript cuts it into lines. ParseCommand splits a line with SplitWords,
 * looks up the verb and lets the verb's reader take the arguments through Words and build the
 * action. Mistakes in the script are thrown as ScriptError with the line number, so the first one
 * ends the parse.
 */
#include "app/player/session_script.hpp"

#include "app/player/verbs.hpp"

#include <sys/stat.h>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tazo::player {

std::vector<std::string> SplitWords(std::string_view line, int line_number) {
  std::vector<std::string> out;
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    // A '#' starts a comment only where a word would begin, so a#b is a single word.
    if (i >= line.size() || line[i] == '#') break;
    std::string word;
    // Quotes count only at the start of a word, and the closing one ends it: "a b"c gives two
    // words, and "" gives one empty word.
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        // A backslash takes the next character as it stands, so \" is a quote and \n is just the
        // letter n.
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
      while (i < line.size() && !blank(line[i])) word += line[i++];
    }
    out.push_back(std::move(word));
  }
  return out;
}

std::string Words::word(std::string_view what) {
  if (done()) fail("'" + c_.verb + "' needs " + std::string(what));
  return c_.args[i_++];
}

double Words::number(std::string_view what, double min, double max) {
  const std::string w = word(what);
  double d = 0;
  auto r = std::from_chars(w.data(), w.data() + w.size(), d);
  // The pointer test catches leftovers such as "3px". A value like 1e999 is well formed but too
  // large, so it passes here and gets the range message below.
  if (r.ptr != w.data() + w.size() || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
    fail("'" + w + "' is not a number (" + std::string(what) + ")");
  // Infinities, NaN and values past a double's range are all out of range here.
  if (r.ec != std::errc() || !std::isfinite(d) || d < min || d > max) {
    std::ostringstream o;
    o << what << " must be from " << min << " to " << max << ", not " << w;
    fail(o.str());
  }
  return d;
}

int Words::whole(std::string_view what, int min, int max) {
  const std::string w = word(what);
  // Read as a wider type, so a number past int is compared with the limits instead of wrapping.
  long long v = 0;
  auto r = std::from_chars(w.data(), w.data() + w.size(), v);
  const bool read = r.ptr == w.data() + w.size() && !w.empty();
  if (r.ec == std::errc() && read && v >= min && v <= max) return static_cast<int>(v);
  std::ostringstream o;
  o << what << " must be a whole number from " << min << " to " << max << ", not " << w;
  // fail() always throws, so the function needs no return after it.
  fail(o.str());
}

void Words::end() const {
  if (!done()) fail("'" + c_.args[i_] + "' is one word too many for '" + c_.verb + "'");
}

void Words::fail(const std::string& why) const {
  throw ScriptError(c_.line, why + " (" + std::string(usage_) + ")");
}

Command ParseCommand(std::string_view line, int line_number) {
  if (line.size() > kMaxLineBytes)
    throw ScriptError(line_number, "the line is over " + std::to_string(kMaxLineBytes) + " bytes");
  Command c;
  c.line = line_number;
  c.text = std::string(line);
  while (!c.text.empty() && (c.text.back() == '\r' || c.text.back() == ' ')) c.text.pop_back();
  auto words = SplitWords(line, line_number);
  // A blank or comment line comes back with no verb and no action; ParseScript drops it.
  if (words.empty()) return c;
  c.verb = words[0];
  c.args.assign(words.begin() + 1, words.end());
  const VerbDef* verb = FindVerb(c.verb);
  if (!verb) throw ScriptError(line_number, "unknown command '" + c.verb + "'");
  // Words keeps a reference to c, so it is used only while c is alive. The verb's first form is
  // the usage shown in its errors.
  Words w(c, verb->forms.front());
  c.action = verb->read(w);
  return c;
}

std::vector<Command> ParseScript(std::string_view text) {
  if (text.size() > kMaxScriptBytes)
    throw ScriptError(1, "the script is over " + std::to_string(kMaxScriptBytes) + " bytes");
  std::vector<Command> out;
  int line_number = 0;
  std::size_t pos = 0;
  // With <= an empty script still gives one blank line, and so does the end of a text closed by a
  // newline. For "a\nb" pos goes 0, 2, 4 and stops past the size of 3.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    // Blank lines are counted too, so errors name the line as an editor shows it.
    ++line_number;
    Command c = ParseCommand(text.substr(pos, end - pos), line_number);
    if (!c.verb.empty()) out.push_back(std::move(c));
    pos = end + 1;
  }
  return out;
}

namespace {
std::string Size(double bytes) {
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  // Stops at the last unit, however large the value: 1536 gives "1.5 KiB", and bytes are printed
  // without decimals.
  while (bytes >= 1024 && u < 4) {
    bytes /= 1024;
    ++u;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
  return buf;
}
}  // namespace

std::string ReadScriptFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  auto too_long = [&](const std::string& size) {
    return std::runtime_error(path + ": the script is " + size + "; a session script is at most " +
                              Size(static_cast<double>(kMaxScriptBytes)));
  };
  // The size is checked before reading, and the read stops past the cap all the same (a pipe,
  // a device, a file that grows).
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<unsigned long long>(st.st_size) > kMaxScriptBytes)
    throw too_long(Size(static_cast<double>(st.st_size)));
  // One byte more than allowed: if the read fills it, the script is too long, and the rest need
  // not be read.
  std::string text(kMaxScriptBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxScriptBytes) throw too_long("longer");
  // Only bad() is tested, because a file shorter than the buffer sets the end and fail flags in
  // normal use.
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return text;
}

}  // namespace tazo::player
