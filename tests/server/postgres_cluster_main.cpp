// Starts and stops the PostgreSQL cluster that the server's test cases share in one run of
// the test command:
//   test_postgres_cluster start STATE   start one; its folder is written to the file STATE
//   test_postgres_cluster stop STATE    stop and remove it
#include "server/testkit/postgres_cluster.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

std::string FolderIn(const std::string& state) {
  std::ifstream in(state);
  std::string folder;
  std::getline(in, folder);
  return folder;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: test_postgres_cluster start|stop STATE\n";
    return 2;
  }
  const std::string command = argv[1], state = argv[2];
  try {
    // A cluster of an earlier run that never reached its stop goes first.
    if (std::string old = FolderIn(state); !old.empty()) {
      tazo::server::testkit::PostgresCluster::StopFolder(old);
      std::filesystem::remove(state);
    }
    if (command == "stop") return 0;
    if (command != "start") {
      std::cerr << "test_postgres_cluster: unknown command " << command << "\n";
      return 2;
    }
    tazo::server::testkit::PostgresClusterOptions options;
    options.stop_with_process = false;
    auto cluster = tazo::server::testkit::PostgresCluster::Start(options);
    cluster->detach();
    std::ofstream(state) << cluster->folder() << "\n";
    std::cout << "PostgreSQL cluster in " << cluster->folder() << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "test_postgres_cluster: " << e.what() << "\n";
    return 1;
  }
}
