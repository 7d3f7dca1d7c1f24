#pragma once
// The HTTP side: accepts connections, enforces the header, body and time limits, hands each
// request body to the Service and writes its answer.
#include <cstdint>
#include <memory>

namespace spdlog {
class logger;
}

namespace tazo::server {

struct Config;
class Service;
class Issuer;

class HttpServer {
 public:
  // `issuer` (may be null) answers the sign-in paths.
  HttpServer(const Config& config, Service& service, Issuer* issuer, std::shared_ptr<spdlog::logger> log);
  ~HttpServer();
  void start();  // throws StartError if the address cannot be bound
  // Stops the network threads. Answers still owed by the store or the workers are queued
  // and dropped, so this object must outlive both; destroying it closes the connections.
  void stop();
  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tazo::server
