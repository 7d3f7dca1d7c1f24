#include "server/testkit/child_process.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

extern char** environ;

namespace tazo::server::testkit {

pid_t SpawnLogged(const std::string& program, const std::vector<std::string>& args, const std::string& log,
                  const std::vector<std::string>& env) {
  // Everything the child uses is made before fork.
  std::string path = program;
  std::vector<std::string> all_args = args;
  std::vector<char*> argv;
  argv.push_back(path.data());
  for (auto& a : all_args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The child would otherwise write out whatever the parent still has buffered.
  std::cout.flush();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // A server must not outlive whoever started it, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    FILE* out = freopen(log.c_str(), "a", stdout);
    (void)out;
    dup2(fileno(stdout), fileno(stderr));
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

}  // namespace tazo::server::testkit
