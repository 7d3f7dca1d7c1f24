#pragma once
// Picks the store for a --database setting: a postgresql:// (or postgres://) URI opens
// PostgreSQL; "sqlite:PATH" or a plain path opens that SQLite file.
#include "server/store.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace tazo::server {

struct StoreSettings {
  std::size_t max_queued_jobs = 4096;
  int connections = 4;  // PostgreSQL only; SQLite has its one writer
};

// Throws std::runtime_error (the message holds no password) if the store cannot be opened.
std::unique_ptr<Store> OpenStore(const std::string& database, const StoreSettings& settings);

// The setting as it may appear in a log line: a URI loses its password.
std::string DescribeDatabase(const std::string& database);

}  // namespace tazo::server
