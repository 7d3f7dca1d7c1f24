#pragma once
// A PostgreSQL of its own for tests and benchmarks: initdb into a new temporary folder and
// postgres listening only on a unix socket in that folder. PostgreSQL refuses to run as
// root, so a root process runs it as "nobody". No system service is involved.
#include <memory>
#include <string>
#include <vector>

namespace tazo::server::testkit {

struct PostgresClusterOptions {
  std::string parent_folder;  // empty: the system's temporary folder
  // Off for tests (a test kills server processes, never the database); on for measurements.
  bool durable = false;
  std::vector<std::string> settings;  // more postgresql.conf lines
  // Stop and remove the cluster when this process ends, even by a crash. Off for a cluster
  // that outlives the process that started it (see detach()).
  bool stop_with_process = true;
};

class PostgresCluster {
 public:
  // Starts a new cluster; throws std::runtime_error with initdb's or postgres's output.
  static std::unique_ptr<PostgresCluster> Start(const PostgresClusterOptions& options = {});
  // A running cluster that another process started in `folder`; it stays running.
  static std::unique_ptr<PostgresCluster> Attach(const std::string& folder);
  // Stops and removes a cluster in `folder` that a process started and left behind.
  static void StopFolder(const std::string& folder);

  ~PostgresCluster();  // stops and removes a cluster this process started
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  const std::string& folder() const { return folder_; }
  // Leaves the cluster running after this object and this process (StopFolder ends it).
  void detach() { owned_ = false; }
  // The libpq URI of one of its databases.
  std::string uri(const std::string& database = "postgres") const;
  // A new empty database with a name no other process uses; returns its name.
  std::string create_database();
  void drop_database(const std::string& name);
  // Runs SQL on a database and returns the first column of the first row ("" when no row);
  // throws std::runtime_error on an error.
  std::string query(const std::string& database, const std::string& sql) const;

 private:
  PostgresCluster(std::string folder, bool owned);
  void stop();

  std::string folder_;
  bool owned_;
  int watchdog_pipe_ = -1;  // write end: the watchdog stops the cluster when it closes
  int watchdog_pid_ = -1;
  int next_database_ = 0;
};

// The folder of the PostgreSQL programs: $TAZO_POSTGRES_BIN, else the newest
// /usr/lib/postgresql/N/bin; empty when there is none.
std::string PostgresBinFolder();

}  // namespace tazo::server::testkit
