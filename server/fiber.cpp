/*
 * Runs a function on a separately mapped stack and switches to and from it with swapcontext.
 * start() only prepares the context; the first resume() enters Entry, which calls the body, and
 * yield() saves the body's position in context_ and goes back to the resume() saved in caller_.
 * When the body returns, Entry sets done_ and the context link leads back to the latest resume(),
 * after which start() may use the same stack again.
 */
#include "server/fiber.hpp"

#include <sys/mman.h>
#include <unistd.h>

// AddressSanitizer follows the switches between stacks when told of them.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define TAZO_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/common_interface_defs.h>
#define TAZO_FIBER_ASAN 1
#endif
#endif

#include <exception>
#include <new>
#include <stdexcept>

namespace tazo::server {

namespace {

// The fiber that Entry starts: makecontext passes only ints.
thread_local Fiber* starting = nullptr;

}  // namespace

Fiber::Fiber(std::size_t stack_bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  guard_bytes_ = page;
  // Rounded up to whole pages: with 4096-byte pages, 5000 becomes 8192 and 8192 stays.
  stack_bytes_ = (stack_bytes + page - 1) / page * page;
  stack_ = ::mmap(nullptr, guard_bytes_ + stack_bytes_, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack_ == MAP_FAILED) throw std::bad_alloc();
  // Stacks grow down: the guard is the lowest page.
  if (::mprotect(stack_, guard_bytes_, PROT_NONE) != 0) {
    ::munmap(stack_, guard_bytes_ + stack_bytes_);
    throw std::runtime_error("fiber: cannot protect the guard page");
  }
}

Fiber::~Fiber() { ::munmap(stack_, guard_bytes_ + stack_bytes_); }

void Fiber::start(std::function<void()> body) {
  if (!done_) throw std::logic_error("fiber: started again before it finished");
  body_ = std::move(body);
  if (::getcontext(&context_) != 0) throw std::runtime_error("fiber: getcontext failed");
  context_.uc_stack.ss_sp = static_cast<char*>(stack_) + guard_bytes_;
  context_.uc_stack.ss_size = stack_bytes_;
  // Only the address is taken here; each resume() fills caller_ anew, so the body's end returns to
  // the latest one.
  context_.uc_link = &caller_;
  ::makecontext(&context_, &Fiber::Entry, 0);
  done_ = false;
  started_ = false;
}

bool Fiber::resume() {
  if (done_) return true;
  if (!started_) {
    started_ = true;
    // Entry takes this on the same thread, right after the switch below.
    starting = this;
  }
#ifdef TAZO_FIBER_ASAN
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, static_cast<char*>(stack_) + guard_bytes_, stack_bytes_);
  ::swapcontext(&caller_, &context_);
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#else
  ::swapcontext(&caller_, &context_);
#endif
  return done_;
}

void Fiber::yield() {
#ifdef TAZO_FIBER_ASAN
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, caller_stack_, caller_stack_bytes_);
  ::swapcontext(&context_, &caller_);
  // The next resume() may run on another stack, so the caller's bounds are learned again after
  // each switch back.
  __sanitizer_finish_switch_fiber(fake_stack, &caller_stack_, &caller_stack_bytes_);
#else
  ::swapcontext(&context_, &caller_);
#endif
}

bool Fiber::abandon() {
  if (done_) return true;
  if (started_) return false;
  body_ = nullptr;
  done_ = true;
  return true;
}

void Fiber::Entry() {
  Fiber* self = starting;
  starting = nullptr;
#ifdef TAZO_FIBER_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &self->caller_stack_, &self->caller_stack_bytes_);
#endif
  try {
    self->body_();
  } catch (...) {
    // Nothing on this stack lies above Entry to catch it; the frames of resume() are on another.
    std::terminate();
  }
  // Frees what the body captured now, not at the next start().
  self->body_ = nullptr;
  self->done_ = true;
#ifdef TAZO_FIBER_ASAN
  // This stack's frames end here.
  __sanitizer_start_switch_fiber(nullptr, self->caller_stack_, self->caller_stack_bytes_);
#endif
  // Returning resumes uc_link: the caller of the last resume().
}

}  // namespace tazo::server
