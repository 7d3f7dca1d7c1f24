#pragma once
// The verbs of the session scripts, each defined once: how it is written, what it does, and how
// its words are read into the action that runs (verbs.cpp). The README's command table is this
// table, rendered; a test keeps the two the same.
#include "app/player/session_script.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tazo::player {

struct VerbDef {
  std::string_view name;
  std::vector<std::string_view> forms;  // how it is written; the first names it in errors
  std::string_view help;                // what it does; `code spans` allowed
  std::shared_ptr<const Action> (*read)(Words& words);
};

// In the order the README lists them.
const std::vector<VerbDef>& Verbs();
const VerbDef* FindVerb(std::string_view name);

std::string ScriptHelpText();        // for `tazo play --help` and the interactive prompt
std::string CommandTableMarkdown();  // the README's table of commands

// The limits every number of a script is checked against when the script is read.
inline constexpr int kMaxFrames = 36000;        // 10 minutes of frames
inline constexpr double kMaxWaitSeconds = 600;  // `wait` and `within`
inline constexpr double kMaxShowMetres = 10;    // how far a shown medallion may be

}  // namespace tazo::player
