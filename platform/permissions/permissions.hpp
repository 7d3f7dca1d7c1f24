#pragma once
// Runtime permission requests, as the phone asks the user for Android permissions.
//
// There is no dialog on our platforms: what the user answers is scripted, per permission
// name, by a test or the headless player (the default answer is "granted"). A permission
// keeps what the user last answered: once granted it is not asked again, once denied for
// good it is refused without asking, and "ask again" asks again the next time.
// The state belongs to one run of the app (a new Engine starts afresh).
#include "platform/engine/task.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace permissions {

inline constexpr const char* kCamera = "android.permission.CAMERA";
inline constexpr const char* kWriteExternalStorage = "android.permission.WRITE_EXTERNAL_STORAGE";

enum class Result {
  Denied,  // refused, and the system will not ask again
  Granted,
  AskAgain,  // refused this time; the next request asks again
};
std::string_view to_string(Result result);

class Permissions {
 public:
  // The permissions of this run.
  static Permissions& instance();

  // ---- what a driver scripts ----
  // The answer the user gives when `name` is next asked.
  void script_answer(const std::string& name, Result answer);
  // The user changed their answer outside the app (the system's settings, a browser's prompt
  // answered late): `name` now stands at `answer` without being asked, and a later request
  // gets it too.
  void set_state(const std::string& name, Result answer);
  // The answer for names without a scripted one.
  void set_default_answer(Result answer) { default_answer_ = answer; }

  // ---- what the app calls ----
  // Asks for each name in order and gives one result per name, in the same order.
  engine::Async<std::vector<Result>> request(std::vector<std::string> names);
  // The same, answered at once.
  std::vector<Result> request_now(const std::vector<std::string>& names);
  bool is_granted(const std::string& name) const;

  // Every time the user was shown a question, by name, in order.
  const std::vector<std::string>& asked() const { return asked_; }

 private:
  Result ask(const std::string& name);
  std::map<std::string, Result> scripted_;
  std::map<std::string, Result> state_;
  Result default_answer_ = Result::Granted;
  std::vector<std::string> asked_;
};

}  // namespace permissions
