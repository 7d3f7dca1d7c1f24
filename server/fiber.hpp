#pragma once
// A function run on a stack of its own, in steps: resume() runs it until it calls yield()
// or returns. The PostgreSQL store runs the jobs of a batch side by side this way, so that
// the queries they wait for go to the database together.
#include <cstddef>
#include <functional>

#include <ucontext.h>

namespace tazo::server {

class Fiber {
 public:
  // The stack is mapped once, with a guard page below it: an overflow faults instead of
  // writing over other memory.
  explicit Fiber(std::size_t stack_bytes = 256 * 1024);
  ~Fiber();
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // Sets the function to run; the fiber must be done (or new). `body` must not let an
  // exception escape: one that does ends the program.
  void start(std::function<void()> body);
  // Runs the body until it yields or returns; true once it has returned.
  bool resume();
  // From inside the body: back to the resume() that ran it.
  void yield();
  // Drops a body that was started but never resumed; false (and nothing done) once it has
  // run: such a body can only be ended by resuming it until it returns.
  bool abandon();
  bool done() const { return done_; }

 private:
  static void Entry();

  ucontext_t context_{};
  ucontext_t caller_{};
  void* stack_ = nullptr;
  std::size_t stack_bytes_ = 0;
  std::size_t guard_bytes_ = 0;
  std::function<void()> body_;
  bool done_ = true;
  bool started_ = false;
  // The stack of the resume() in progress, for AddressSanitizer.
  const void* caller_stack_ = nullptr;
  std::size_t caller_stack_bytes_ = 0;
};

}  // namespace tazo::server
