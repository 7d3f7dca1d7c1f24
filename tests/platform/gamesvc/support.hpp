#pragma once
// Test support: a fresh data folder, a dispatcher pumped by hand like a frame loop, and a
// client built on both.
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gamesvc/client.hpp"
#include "testing/temp_folder.hpp"

namespace gamesvc::test {

// Callbacks posted during a frame run in the next one, as on the app's main thread.
class FrameQueue {
 public:
  Dispatcher dispatcher() {
    return [this](std::function<void()> fn) { queue_.push_back(std::move(fn)); };
  }
  // Runs what was posted before this frame began.
  void frame() {
    auto due = std::move(queue_);
    queue_.clear();
    for (auto& fn : due) fn();
  }
  std::size_t size() const { return queue_.size(); }

 private:
  std::deque<std::function<void()>> queue_;
};

struct LogLine {
  LogLevel level;
  std::string text;
};

class ClientTest : public ::testing::Test {
 protected:
  Configuration full_config() const {
    return Configuration::Builder().enable_saved_games().request_email().request_id_token().build();
  }
  Environment environment() {
    Environment env;
    env.data_folder = data.path();
    env.achievements_file = achievements_file;
    env.dispatch = frames.dispatcher();
    env.log = [this](LogLevel level, const std::string& text) { log.push_back({level, text}); };
    if (clock_seconds) env.clock = [this] { return clock_seconds; };
    return env;
  }
  std::unique_ptr<Client> make_client(std::optional<Configuration> config = std::nullopt) {
    return std::make_unique<Client>(environment(), config.value_or(full_config()));
  }
  // Signs the client in with the outcome set and runs the frame that delivers the result.
  bool sign_in(Client& client) {
    bool result = false;
    client.authenticate(SignInMode::Prompt, [&](bool ok, const std::string&) { result = ok; });
    frames.frame();
    return result;
  }
  bool logged(const std::string& part) const {
    for (const auto& l : log)
      if (l.text.find(part) != std::string::npos) return true;
    return false;
  }

  tazo::testing::TempFolder data{"gamesvc-test"};
  FrameQueue frames;
  std::vector<LogLine> log;
  std::filesystem::path achievements_file;
  std::int64_t clock_seconds = 0;
};

}  // namespace gamesvc::test
