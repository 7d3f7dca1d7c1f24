#pragma once
// The store on PostgreSQL (libpq), for several server instances on one database.
#include "server/store.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tazo::server {

struct PostgresStoreOptions {
  std::size_t max_queued_jobs = 4096;
  // Jobs committed together at most. Each job is a subtransaction, and PostgreSQL keeps
  // up to 64 of a transaction in shared memory; past that every other session's snapshot
  // checks get slower.
  std::size_t max_batch = 64;
  // Connections, each with its own thread running one batch at a time.
  int connections = 4;
  // The longest wait for any answer of the database; a connection that does not answer in
  // time is dropped and opened again for the next batch.
  std::chrono::milliseconds answer_timeout{15'000};
};

// The schema version this build writes; databases are migrated up to it on open.
int PostgresSchemaVersion();

// "postgresql://..." or "postgres://...": a libpq connection URI.
bool IsPostgresUri(std::string_view database);

// The URI without its password (for log lines and error messages).
std::string RedactPostgresUri(const std::string& uri);

// Connects, creates or migrates the schema (in one transaction, under an advisory lock, so
// that servers starting together do not race) and opens the connections. Throws
// std::runtime_error if the database cannot be reached, or was written by a newer build.
std::unique_ptr<Store> OpenPostgresStore(const std::string& uri, const PostgresStoreOptions& options = {});

}  // namespace tazo::server
