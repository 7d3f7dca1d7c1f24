#pragma once
#include "server/store.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace tazo::server {

struct SqliteStoreOptions {
  std::size_t max_queued_jobs = 4096;
  std::size_t max_batch = 256;  // jobs committed together at most
};

// The schema version this build writes; databases are migrated up to it on open.
int SqliteSchemaVersion();

// Opens (creating and migrating if needed) a database in WAL mode with synchronous=FULL.
// Throws std::runtime_error if it cannot be opened, or was written by a newer build.
std::unique_ptr<Store> OpenSqliteStore(const std::string& path, const SqliteStoreOptions& options = {});

}  // namespace tazo::server
