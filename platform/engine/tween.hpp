#pragma once
// Tweens of UI images and transforms. A tween takes its start value when it is made and
// advances from the next frame on (see the frame order in engine.hpp); a new tween never stops
// an earlier one on the same target, so overlapping tweens both write, the later one last.
// One easing for all: out-quadratic. A tween whose target is destroyed ends quietly.
#include "platform/engine/engine.hpp"
#include "platform/engine/ui.hpp"

#include <functional>
#include <memory>

namespace engine {

class TweenBase {
 public:
  virtual ~TweenBase() = default;
  bool finished() const { return done_; }
  float elapsed() const { return elapsed_; }
  float duration() const { return duration_; }

 protected:
  TweenBase(Ref<Object> target, float duration) : target_(std::move(target)), duration_(duration) {}
  virtual void apply(float eased) = 0;

 private:
  friend class Engine;
  void advance(float dt);
  Ref<Object> target_;
  float duration_;
  float elapsed_ = 0;
  bool done_ = false;
  std::uint64_t created_frame_ = 0;
};

float ease_out_quad(float t);

// Awaitable handle of a running tween.
class TweenHandle {
 public:
  TweenHandle() = default;
  explicit TweenHandle(std::shared_ptr<TweenBase> t) : t_(std::move(t)) {}
  bool done() const { return !t_ || t_->finished(); }
  bool await_ready() const noexcept { return done(); }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    Wait w;
    w.kind = Wait::Kind::Until;
    auto t = t_;
    w.until = [t] { return !t || t->finished(); };
    detail::suspend_with(h.promise(), h, std::move(w));
  }
  void await_resume() const noexcept {}

 private:
  std::shared_ptr<TweenBase> t_;
};

namespace tween {
TweenHandle fade(Image& image, float to_alpha, float duration);
TweenHandle fill(Image& image, float to_amount, float duration);
TweenHandle move_x(Transform& t, float to, float duration);
TweenHandle move_y(Transform& t, float to, float duration);
TweenHandle scale(Transform& t, float to, float duration);  // uniform local scale
// Local rotation to these Euler angles; each angle travels linearly from its start value,
// so -1150 degrees spins more than three turns.
TweenHandle rotate(Transform& t, Vec3 euler_degrees, float duration);
}  // namespace tween

}  // namespace engine
