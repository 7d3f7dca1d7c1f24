#pragma once
// Frame-stepped tasks and asynchronous operations, as C++20 coroutines.
//
// A Task is started on a component (Component::start_task), runs its first step at once and
// then one step per wake-up, on the main thread; it ends with its component (destroyed, or its
// object switched off). Awaitables: next_frame(), wait_seconds(s), wait_until(pred), a
// TweenHandle, a SceneLoad, an Async<T>, and another Task: `co_await Sub();` runs Sub as part
// of the awaiting task (its first step at once, then as its own waits come due), resumes the
// awaiter in the same step in which Sub ends, and passes on Sub's exception. The awaited task
// belongs to the one awaiting it and ends with it.
//
// An Async<T> is an asynchronous operation: it runs at once until its first wait, then resumes
// on the main thread as the engine steps, and completes with a value or an exception. It can
// be awaited by a Task or by another Async; the awaiter gets the value or the exception.
// An Async whose failure nobody observes is reported to the log.
//
// Rules (C++ Core Guidelines CP.51/CP.53): coroutine parameters by value; no capturing
// lambdas as coroutines; no temporaries with destructors inside a co_await expression except
// the awaitables of this header (see wait_until).
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace engine {

class Engine;

// What a suspended coroutine waits for. Time is the engine's clock, sampled once per frame.
struct Wait {
  enum class Kind { None, Frame, Time, Until };
  Kind kind = Kind::None;
  std::uint64_t frame = 0;
  double time = 0;
  std::function<bool()> until;
  bool ready(std::uint64_t now_frame, double now_time) const;
};

namespace detail {
struct PromiseBase {
  Wait wait;
  bool is_async = false;
  bool registered = false;  // an Async frame owned by the engine's scheduler
};
// Records the wait on the suspending coroutine; an Async frame is handed to the scheduler.
void suspend_with(PromiseBase& promise, std::coroutine_handle<> handle, Wait wait);
Wait next_frame_wait();
Wait seconds_wait(double s);
void report_unobserved(const std::exception_ptr& e);
}  // namespace detail

class [[nodiscard]] Task {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  struct promise_type : detail::PromiseBase {
    std::exception_ptr error;
    Handle awaiting;      // the task this one waits for (owned by this one's frame)
    Handle continuation;  // the task that waits for this one
    Task get_return_object() { return Task(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    // An awaited task hands control straight back to its awaiter when it ends.
    struct FinalAwaiter {
      bool await_ready() const noexcept { return false; }
      std::coroutine_handle<> await_suspend(Handle h) const noexcept {
        Handle awaiter = h.promise().continuation;
        if (!awaiter) return std::noop_coroutine();
        awaiter.promise().awaiting = {};
        return awaiter;
      }
      void await_resume() const noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
  };

  Task() = default;
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      if (h_) h_.destroy();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (h_) h_.destroy();
  }
  // False once moved from or handed to start_task.
  bool valid() const { return static_cast<bool>(h_); }
  Handle release() { return std::exchange(h_, {}); }

  // The task whose wait decides when `top` runs next: the end of its chain of awaited tasks.
  static Handle innermost(Handle top) {
    while (top.promise().awaiting) top = top.promise().awaiting;
    return top;
  }

  // `co_await Sub()` or `co_await std::move(task)`: the awaiting task takes the awaited one
  // over, so it is awaited once, by one task, and ends with it.
  class Awaiter {
   public:
    explicit Awaiter(Handle h) : h_(h) {}
    Awaiter(Awaiter&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    Awaiter& operator=(Awaiter&&) = delete;
    ~Awaiter() {
      if (h_) h_.destroy();
    }
    bool await_ready() const {
      if (!h_) throw std::logic_error("co_await on a Task that was moved from or already started");
      return false;  // it has not run yet
    }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> awaiter) {
      static_assert(std::is_same_v<P, promise_type>,
                    "a Task can be awaited by another Task; an Async awaits an Async");
      awaiter.promise().awaiting = h_;
      h_.promise().continuation = awaiter;
      return h_;  // its first step runs now
    }
    void await_resume() const {
      if (h_.promise().error) std::rethrow_exception(h_.promise().error);
    }

   private:
    Handle h_;
  };
  Awaiter operator co_await() && { return Awaiter(std::exchange(h_, {})); }

 private:
  explicit Task(Handle h) : h_(h) {}
  Handle h_;
};

struct WaitAwaiter {
  Wait wait;
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    detail::suspend_with(h.promise(), h, std::move(wait));
  }
  void await_resume() const noexcept {}
};

inline WaitAwaiter next_frame() { return {detail::next_frame_wait()}; }
inline WaitAwaiter wait_seconds(double seconds) { return {detail::seconds_wait(seconds)}; }
// g++ 12 copies a closure that is a temporary inside a co_await expression bit by bit and
// destroys both copies, so a temporary lambda here may only capture what needs no destructor
// (this, pointers, references, numbers). To capture a shared_ptr or a string, name the lambda
// first and pass the name: `auto done = [p] { ... }; co_await engine::wait_until(done);`.
template <class F>
WaitAwaiter wait_until(F&& condition) {
  if constexpr (!std::is_lvalue_reference_v<F>) {
    static_assert(std::is_trivially_destructible_v<std::remove_cvref_t<F>>,
                  "wait_until: a temporary condition must capture only trivially destructible values; "
                  "name the lambda first (see the comment above)");
  }
  Wait w;
  w.kind = Wait::Kind::Until;
  w.until = std::function<bool()>(condition);
  return {std::move(w)};
}

// ---- Async<T> ----
namespace detail {
template <class T>
using AsyncValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
}  // namespace detail

template <class T>
struct AsyncState {
  bool done = false;
  bool awaited = false;
  bool handle_alive = true;
  std::optional<detail::AsyncValue<T>> value;
  std::exception_ptr error;
};

template <class T>
class Async;

namespace detail {
template <class T>
struct AsyncPromiseCore : PromiseBase {
  std::shared_ptr<AsyncState<T>> state = std::make_shared<AsyncState<T>>();
  AsyncPromiseCore() { is_async = true; }
  Async<T> get_return_object() { return Async<T>(state); }
  std::suspend_never initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool registered;
    // A frame that never waited is not owned by the scheduler: let it free itself.
    bool await_ready() const noexcept { return !registered; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept {}
  };
  FinalAwaiter final_suspend() noexcept {
    state->done = true;
    if (state->error && !state->handle_alive && !state->awaited) report_unobserved(state->error);
    return {registered};
  }
  void unhandled_exception() { state->error = std::current_exception(); }
};
template <class T>
struct AsyncPromise : AsyncPromiseCore<T> {
  template <class U>
  void return_value(U&& v) {
    this->state->value.emplace(std::forward<U>(v));
  }
};
template <>
struct AsyncPromise<void> : AsyncPromiseCore<void> {
  void return_void() {}
};
}  // namespace detail

template <class T>
class [[nodiscard]] Async {
 public:
  using promise_type = detail::AsyncPromise<T>;

  Async(Async&& o) noexcept : state_(std::move(o.state_)) {}
  Async& operator=(Async&&) = delete;
  Async(const Async&) = delete;
  ~Async() {
    if (!state_) return;
    state_->handle_alive = false;
    if (state_->done && state_->error && !state_->awaited) detail::report_unobserved(state_->error);
  }

  // An Async that was moved from has no operation: every use below is a logic_error.
  bool done() const { return state().done; }
  bool failed() const { return state().done && state().error != nullptr; }
  // The value of a completed operation; rethrows its error. Before completion it is a
  // logic_error: await the operation or check done() first.
  T get() {
    AsyncState<T>& s = state();
    if (!s.done) throw std::logic_error("Async::get() on an operation that has not completed");
    s.awaited = true;
    if (s.error) std::rethrow_exception(s.error);
    if constexpr (!std::is_void_v<T>) return std::move(*s.value);
  }

  bool await_ready() const { return state().done; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    state_->awaited = true;
    auto s = state_;
    Wait w;
    w.kind = Wait::Kind::Until;
    w.until = [s] { return s->done; };
    detail::suspend_with(h.promise(), h, std::move(w));
  }
  T await_resume() { return get(); }

 private:
  friend struct detail::AsyncPromiseCore<T>;
  explicit Async(std::shared_ptr<AsyncState<T>> s) : state_(std::move(s)) {}
  AsyncState<T>& state() const {
    if (!state_) throw std::logic_error("use of an Async that was moved from");
    return *state_;
  }
  std::shared_ptr<AsyncState<T>> state_;
};

}  // namespace engine
