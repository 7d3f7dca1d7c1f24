/*
 * Answers permission requests from a script and remembers where each name stands for the current
 * run. Every request goes through ask, which looks in state_, then scripted_, then the default
 * answer, and stores the outcome back in state_.
 */
#include "platform/permissions/permissions.hpp"

#include "platform/engine/engine.hpp"

#include <memory>

namespace permissions {

std::string_view to_string(Result result) {
  switch (result) {
    case Result::Denied: return "Denied";
    case Result::Granted: return "Granted";
    case Result::AskAgain: return "AskAgain";
  }
  return "Unknown";
}

namespace {
std::unique_ptr<Permissions>& current() {
  static std::unique_ptr<Permissions> p;
  return p;
}
const bool kResetRegistered = [] {
  // Only empties the holder; the next instance() call builds a fresh object. A reference kept from
  // an earlier run is then dangling.
  engine::Engine::on_new_run([] { current().reset(); });
  return true;
}();
}  // namespace

Permissions& Permissions::instance() {
  (void)kResetRegistered;
  auto& p = current();
  if (!p) p = std::make_unique<Permissions>();
  return *p;
}

void Permissions::script_answer(const std::string& name, Result answer) { scripted_[name] = answer; }

void Permissions::set_state(const std::string& name, Result answer) {
  state_[name] = answer;
  // Needed for AskAgain, which ask does not accept from state_: it goes on to read the scripted
  // answer.
  scripted_[name] = answer;
}

Result Permissions::ask(const std::string& name) {
  auto it = state_.find(name);
  // A name listed twice and granted the first time is therefore recorded in asked_ once.
  if (it != state_.end() && it->second != Result::AskAgain) return it->second;
  asked_.push_back(name);
  auto s = scripted_.find(name);
  Result answer = s != scripted_.end() ? s->second : default_answer_;
  state_[name] = answer;
  return answer;
}

std::vector<Result> Permissions::request_now(const std::vector<std::string>& names) {
  std::vector<Result> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(ask(n));
  return out;
}

engine::Async<std::vector<Result>> Permissions::request(std::vector<std::string> names) {
  co_return request_now(names);
}

bool Permissions::is_granted(const std::string& name) const {
  auto it = state_.find(name);
  return it != state_.end() && it->second == Result::Granted;
}

}  // namespace permissions
