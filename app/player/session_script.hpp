#pragma once
// The headless player's session scripts: one command a line, '#' starts a comment, words are
// separated by blanks and a word with blanks is written in double quotes ("Total Collection : 3/150").
// The commands are listed in the README.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tazo::player {

struct Command {
  int line = 0;                   // 1-based line of the script
  std::string text;               // the line as written, for the transcript
  std::string verb;               // "press", "expect", ...
  std::vector<std::string> args;  // words after the verb, quotes removed
  std::optional<double> within;   // "... within SECONDS" on expect commands
};

class ScriptError : public std::runtime_error {
 public:
  ScriptError(int line, const std::string& what)
      : std::runtime_error("line " + std::to_string(line) + ": " + what), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

// Splits one line into words; throws ScriptError for an unclosed quote.
std::vector<std::string> SplitWords(std::string_view line, int line_number);
// Parses and checks every line (verbs and argument counts); throws ScriptError naming the line.
std::vector<Command> ParseScript(std::string_view text);
Command ParseCommand(std::string_view line, int line_number);  // one line; verb empty when blank

// What the README lists, for --help texts and errors.
const char* ScriptHelp();

}  // namespace tazo::player
