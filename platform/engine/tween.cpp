/*
 * Runs timed property changes. Each tween function captures a start value and a raw pointer in a
 * lambda, and add() wraps that in a tween registered with the engine. On each step, advance()
 * turns elapsed time into an eased fraction and hands it through apply() to the lambda, which
 * writes the interpolated value.
 */
#include "platform/engine/tween.hpp"

namespace engine {

float ease_out_quad(float t) { return 1.0f - (1.0f - t) * (1.0f - t); }

void TweenBase::advance(float dt) {
  if (done_) return;
  // Must come before apply(): the lambdas write through raw pointers, and only this reference
  // tells whether the target still exists.
  if (!target_) {
    done_ = true;
    return;
  }
  elapsed_ += dt;
  // A zero or negative duration skips the division and finishes on the first step.
  float t = duration_ <= 0 ? 1.0f : elapsed_ / duration_;
  // The tolerance lets a sum of steps that rounds to just under the duration still count as the
  // end.
  if (t >= 1.0f - 1e-6f) {
    t = 1.0f;
    done_ = true;
  }
  apply(t >= 1.0f ? 1.0f : ease_out_quad(t));
}

namespace {
class FnTween final : public TweenBase {
 public:
  FnTween(Ref<Object> target, float duration, std::function<void(float)> fn)
      : TweenBase(std::move(target), duration), fn_(std::move(fn)) {}

 protected:
  void apply(float eased) override { fn_(eased); }

 private:
  std::function<void(float)> fn_;
};

TweenHandle add(Object* target, float duration, std::function<void(float)> fn) {
  auto t = std::make_shared<FnTween>(Ref<Object>(target), duration, std::move(fn));
  Engine::current().add_tween(t);
  return TweenHandle(t);
}

float lerp(float a, float b, float t) { return a + (b - a) * t; }
}  // namespace

namespace tween {
TweenHandle fade(Image& image, float to, float duration) {
  float from = image.alpha();
  Image* img = &image;
  return add(&image, duration, [img, from, to](float e) { img->set_alpha(lerp(from, to, e)); });
}
TweenHandle fill(Image& image, float to, float duration) {
  float from = image.fill_amount;
  Image* img = &image;
  return add(&image, duration, [img, from, to](float e) { img->fill_amount = lerp(from, to, e); });
}
TweenHandle move_x(Transform& t, float to, float duration) {
  float from = t.local_position.x;
  Transform* tr = &t;
  return add(&t.game_object(), duration,
             [tr, from, to](float e) { tr->local_position.x = lerp(from, to, e); });
}
TweenHandle move_y(Transform& t, float to, float duration) {
  float from = t.local_position.y;
  Transform* tr = &t;
  return add(&t.game_object(), duration,
             [tr, from, to](float e) { tr->local_position.y = lerp(from, to, e); });
}
TweenHandle scale(Transform& t, float to, float duration) {
  Vec3 from = t.local_scale;
  Transform* tr = &t;
  return add(&t.game_object(), duration, [tr, from, to](float e) {
    // Each axis starts from its own value, so (1, 2, 1) going to 2 is (1.5, 2, 1.5) at e = 0.5.
    tr->local_scale = {lerp(from.x, to, e), lerp(from.y, to, e), lerp(from.z, to, e)};
  });
}
TweenHandle rotate(Transform& t, Vec3 to, float duration) {
  Vec3 from = t.local_euler;
  Transform* tr = &t;
  return add(&t.game_object(), duration, [tr, from, to](float e) {
    tr->local_euler = {lerp(from.x, to.x, e), lerp(from.y, to.y, e), lerp(from.z, to.z, e)};
  });
}
}  // namespace tween

}  // namespace engine
