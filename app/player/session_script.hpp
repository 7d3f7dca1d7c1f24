#pragma once
// The headless player's session scripts: one command a line, '#' starts a comment, words are
// separated by blanks and a word with blanks is written in double quotes ("Total Collection : 3/150").
// Each verb is defined once, in verbs.cpp: how it is written, its help text, how its words are
// read and checked, and what it does. A script is read and checked whole before anything runs.
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tazo::player {

class Driver;  // the running session that actions act on (driver.hpp)

// What the session does for a command, or why it stopped.
struct Outcome {
  bool ok = true;
  std::string message;  // shown under the command; a failure's reason
  static Outcome Fail(std::string why) { return {false, std::move(why)}; }
  static Outcome Note(std::string text) { return {true, std::move(text)}; }
};

// One line of a script, read and checked: what it does when it runs.
class Action {
 public:
  virtual ~Action() = default;
  virtual Outcome run(Driver& driver) const = 0;
  // Whether the app is launched before it runs (all but the sign-in set-up).
  virtual bool launches() const { return true; }
};

struct Command {
  int line = 0;                   // 1-based line of the script
  std::string text;               // the line as written, for the transcript
  std::string verb;               // "press", "expect", ...; empty for a blank line
  std::vector<std::string> args;  // words after the verb, quotes removed
  std::shared_ptr<const Action> action;
};

class ScriptError : public std::runtime_error {
 public:
  ScriptError(int line, const std::string& what)
      : std::runtime_error("line " + std::to_string(line) + ": " + what), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

// A script is at most this long, and so is each line; longer input is refused, not read.
inline constexpr std::size_t kMaxScriptBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxLineBytes = 16 * 1024;

// Splits one line into words; throws ScriptError for an unclosed quote.
std::vector<std::string> SplitWords(std::string_view line, int line_number);
// Reads and checks every line (verbs, words and the range of every number); throws
// ScriptError naming the first line at fault.
std::vector<Command> ParseScript(std::string_view text);
Command ParseCommand(std::string_view line, int line_number);  // one line; verb empty when blank
// The file's text; throws std::runtime_error when it cannot be read or is over kMaxScriptBytes.
std::string ReadScriptFile(const std::string& path);

// The words of one line after its verb, taken left to right by the verb's reader.
class Words {
 public:
  Words(const Command& command, std::string_view usage) : c_(command), usage_(usage) {}
  bool done() const { return i_ >= c_.args.size(); }
  bool next_is(std::string_view word) const { return !done() && c_.args[i_] == word; }
  std::size_t left() const { return c_.args.size() - i_; }
  void skip() { ++i_; }
  // The next word; `what` names it in the error when there is none.
  std::string word(std::string_view what);
  // A finite number from `min` to `max`.
  double number(std::string_view what, double min, double max);
  // A whole number from `min` to `max`.
  int whole(std::string_view what, int min, int max);
  // No word may be left.
  void end() const;
  [[noreturn]] void fail(const std::string& why) const;

 private:
  const Command& c_;
  std::string_view usage_;
  std::size_t i_ = 0;
};

}  // namespace tazo::player
