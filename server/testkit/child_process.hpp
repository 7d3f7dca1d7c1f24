#pragma once
// A program run as a child process with its output in a log file, for the tests and the
// benchmarks that start tazo-server.
#include <sys/types.h>

#include <string>
#include <vector>

namespace tazo::server::testkit {

// Starts `program` with `args` (after its own name) and with `env` ("NAME=value") added to
// this process's environment; its standard output and error are appended to `log`. The child
// is killed when this process ends, however that ends. Returns its pid, or -1 when it cannot
// be started.
pid_t SpawnLogged(const std::string& program, const std::vector<std::string>& args, const std::string& log,
                  const std::vector<std::string>& env = {});

}  // namespace tazo::server::testkit
