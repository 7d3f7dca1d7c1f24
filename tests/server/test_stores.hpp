#pragma once
// The stores every server test runs against, and a fresh database of either kind per test.
// PostgreSQL tests share one cluster per run: the one the test command started (its folder
// named in the file $TAZO_TEST_POSTGRES), else one this process starts on first use.
#include "server/testkit/postgres_cluster.hpp"
#include "testing/temp_folder.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace tazo::server {

enum class StoreKind { kSqlite, kPostgres };

struct StoreCase {
  const char* name;
  StoreKind kind;
};
inline void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

// The table of stores.
std::vector<StoreCase> AllStores();

testkit::PostgresCluster& TestCluster();

// One test's database: a file in the test's folder, or a new PostgreSQL database that is
// dropped at the end.
class TestDatabase {
 public:
  TestDatabase(StoreKind kind, const testing::TempFolder& folder, const std::string& file = "server.db");
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  StoreKind kind() const { return kind_; }
  // What --database takes.
  const std::string& setting() const { return setting_; }
  // The first column of the first row of `sql` ("" when no row); throws on an error.
  std::string query(const std::string& sql) const;

 private:
  StoreKind kind_;
  std::string setting_;
  std::string name_;  // PostgreSQL: the database
};

}  // namespace tazo::server
