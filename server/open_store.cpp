/*
 * Turns one database string into an open store: PostgreSQL if IsPostgresUri accepts it, otherwise
 * an SQLite file. DescribeDatabase makes the same test to decide what needs redacting.
 */
#include "server/open_store.hpp"

#include "server/postgres_store.hpp"
#include "server/sqlite_store.hpp"

#include <stdexcept>

namespace tazo::server {

namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";

}  // namespace

std::unique_ptr<Store> OpenStore(const std::string& database, const StoreSettings& settings) {
  if (IsPostgresUri(database)) {
    PostgresStoreOptions options;
    options.max_queued_jobs = settings.max_queued_jobs;
    options.connections = settings.connections;
    return OpenPostgresStore(database, options);
  }
  // Only a leading prefix is cut: "sqlite:a.db" gives "a.db", "a.db" stays whole, and a bare
  // "sqlite:" leaves nothing and is refused.
  std::string path = database.rfind(kSqlitePrefix, 0) == 0 ? database.substr(kSqlitePrefix.size()) : database;
  if (path.empty()) throw std::runtime_error("no database file given");
  SqliteStoreOptions options;
  options.max_queued_jobs = settings.max_queued_jobs;
  return OpenSqliteStore(path, options);
}

std::string DescribeDatabase(const std::string& database) {
  return IsPostgresUri(database) ? RedactPostgresUri(database) : database;
}

}  // namespace tazo::server
