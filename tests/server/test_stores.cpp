/*
 * Gives server tests a database of either kind and a way to read one value back from it. A
 * PostgreSQL database is created in, queried through and dropped from the one cluster that
 * TestCluster() sets up on first use, while a SQLite one is just a path in the test's folder,
 * opened anew for each query.
 */
#include "tests/server/test_stores.hpp"

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace tazo::server {

std::vector<StoreCase> AllStores() {
  return {{"SQLite", StoreKind::kSqlite}, {"PostgreSQL", StoreKind::kPostgres}};
}

testkit::PostgresCluster& TestCluster() {
  static std::once_flag once;
  static std::unique_ptr<testkit::PostgresCluster> cluster;
  // If the lambda throws, the flag stays unset and the next call tries again.
  std::call_once(once, [] {
    const char* state = std::getenv("TAZO_TEST_POSTGRES");
    if (state != nullptr && *state != '\0') {
      std::ifstream in(state);
      std::string folder;
      std::getline(in, folder);
      if (folder.empty()) throw std::runtime_error(std::string("no cluster folder in ") + state);
      cluster = testkit::PostgresCluster::Attach(folder);
    } else {
      cluster = testkit::PostgresCluster::Start();
    }
  });
  return *cluster;
}

TestDatabase::TestDatabase(StoreKind kind, const testing::TempFolder& folder, const std::string& file)
    : kind_(kind) {
  if (kind == StoreKind::kSqlite) {
    setting_ = folder.str(file);
  } else {
    name_ = TestCluster().create_database();
    setting_ = TestCluster().uri(name_);
  }
}

TestDatabase::~TestDatabase() {
  // name_ is empty for SQLite, whose file is left to the folder.
  if (!name_.empty()) {
    try {
      TestCluster().drop_database(name_);
    } catch (const std::exception&) {
      // The cluster goes away at the end of the run with everything in it.
    }
  }
}

std::string TestDatabase::query(const std::string& sql) const {
  if (kind_ == StoreKind::kPostgres) return TestCluster().query(name_, sql);
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
  if (sqlite3_open_v2(setting_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // A failed open can still hand back a handle that must be closed; closing null does nothing.
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + setting_);
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    // The message belongs to the connection, so it is copied before the close.
    std::string what = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error(sql + ": " + what);
  }
  // One step runs a plain INSERT to its end but reads only the first row of a SELECT; a NULL there
  // gives "", just like no row.
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  } else if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    std::string what = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    sqlite3_close(db);
    throw std::runtime_error(sql + ": " + what);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

}  // namespace tazo::server
