#pragma once
// The tazo-server program as a child process: start it, read its log, wait for it.
#include "server/testkit/child_process.hpp"
#include "server/testkit/testkit.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tazo::server {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the program with `args`, output to `log`, with `env` ("NAME=value") added to this
// process's environment; returns its pid.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& log,
                   const std::vector<std::string>& env = {}) {
  return testkit::SpawnLogged(TAZO_SERVER_BIN, args, log, env);
}

inline int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline int RunProgram(const std::vector<std::string>& args, const std::string& log,
                      const std::vector<std::string>& env = {}) {
  return Wait(Spawn(args, log, env));
}

// Waits for the "listening on" line in `log` and returns the URL; "" (and a test failure)
// when the program exits or does not get there in time. `pid` is set to -1 if it exited.
inline std::string WaitForListening(pid_t& pid, const std::string& log) {
  using namespace std::chrono_literals;
  std::regex ready("listening on (http://127\\.0\\.0\\.1:[0-9]+/)");
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    std::smatch m;
    std::string text = ReadFile(log);
    if (std::regex_search(text, m, ready)) return m[1];
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      ADD_FAILURE() << "server exited: " << text;
      return {};
    }
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "server did not start: " << ReadFile(log);
  return {};
}

// Logs in with a valid ID token; the access token, or "" (and a test failure).
inline std::string LogIn(const std::string& url, const testkit::SigningKey& key, const std::string& email) {
  auto r = testkit::PostForm(url, {{"cid", "10002"},
                                   {"email", email},
                                   {"version", "1.0.0"},
                                   {"token", testkit::MintIdToken(key, email)}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? r.json()["data"]["access_token"].get<std::string>() : std::string();
}

}  // namespace tazo::server
