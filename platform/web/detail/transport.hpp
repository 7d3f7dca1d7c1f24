#pragma once
// The transport under WebRequest: libcurl on a worker thread where the app runs natively, the
// browser's fetch in the browser build. Both hand each outcome to the main thread through
// PostOutcome, so a waiter resumes in a later frame either way.
#include "platform/web/web_request.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace engine {
class Engine;
}

namespace web::detail {

struct TransferStart {
  std::string url;
  std::string body;  // form-encoded
  Limits limits;
  engine::Engine* engine = nullptr;
  std::weak_ptr<State> state;
};

struct TransferOutcome {
  long status = 0;    // 0: no answer
  std::string error;  // empty on success
  std::string text;   // the body; empty when no answer came
};

// Starts a transfer; the handle is kept in State::transfer while it is in flight.
std::shared_ptr<void> StartTransfer(TransferStart start);
// Abandons it: its outcome is never posted.
void CancelTransfer(const std::shared_ptr<void>& handle);
std::size_t TransfersInFlight();

// From any thread: the outcome reaches the request on the engine's main thread.
void PostOutcome(engine::Engine& engine, std::weak_ptr<State> state, TransferOutcome outcome);

// The texts both transports give for an answer past a limit, and for an HTTP error status
// without a status line of its own.
std::string TooLarge(const char* part, std::size_t limit);
std::string HttpStatusText(long status);

}  // namespace web::detail
