/*
 * Makes the asynchronous submit blocking: the completion callback fulfils a promise the caller
 * waits on, and a failure or full queue becomes an exception.
 */
#include "server/store.hpp"

#include <future>
#include <stdexcept>

namespace tazo::server {

void Store::run(Job job) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  if (!submit(std::move(job), [done](std::exception_ptr error) {
        if (error) {
          done->set_exception(error);
        } else {
          done->set_value();
        }
      })) {
    throw std::runtime_error("store queue is full");
  }
  finished.get();
}

}  // namespace tazo::server
