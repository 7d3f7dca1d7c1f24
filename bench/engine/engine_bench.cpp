// One frame of a scene of 1,000 objects, each with an each-frame component and one running
// task; one post to 100 observers. Run: build/release/bench/engine/bench_engine
#include "core/notification_center.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"

#include <benchmark/benchmark.h>

namespace {

struct Spinner : engine::Component {
  int frames = 0, steps = 0;
  void update() override { ++frames; }
  engine::Task spin() {
    // The loop has no exit, so the task does not finish by itself and remains a load on the timed
    // frames.
    for (;;) {
      co_await engine::next_frame();
      ++steps;
    }
  }
};

void BM_FrameOf1000Objects(benchmark::State& state) {
  engine::set_console_log(false);
  engine::Engine e;
  const int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) {
    auto* s = engine::GameObject::create("o" + std::to_string(i))->add_component<Spinner>();
    s->start_task(s->spin());
  }
  // One step outside the loop keeps the objects' first frame out of the timing.
  e.step();
  for (auto _ : state) e.step();
  state.SetItemsProcessed(state.iterations());
  // The inverted rate is elapsed time divided by iterations times n: with n = 1000, a frame of 50
  // microseconds shows as 50 ns per object.
  state.counters["ns_per_object"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FrameOf1000Objects)->Arg(1000)->Unit(benchmark::kMicrosecond);

struct Listener {
  long hits = 0;
  void On(tazo::Sender, const tazo::Payload&) { ++hits; }
};

void BM_PostTo100Observers(benchmark::State& state) {
  engine::set_console_log(false);
  auto& c = tazo::ReNotificationCenter::instance();
  // Sized once and not grown afterwards, because the handlers hold the listeners' addresses.
  std::vector<Listener> ls(100);
  for (auto& l : ls) c.AddObserver(tazo::NotificationHandler(&l, &Listener::On), "BENCH");
  int sender = 0;
  for (auto _ : state) c.PostNotification("BENCH", &sender, tazo::Payload{});
  // The center outlives this function, so the observers are removed before ls is destroyed, each
  // named by the same object and method it was added with.
  for (auto& l : ls) c.RemoveObserver(tazo::NotificationHandler(&l, &Listener::On), "BENCH");
  benchmark::DoNotOptimize(ls[0].hits);
}
BENCHMARK(BM_PostTo100Observers)->Unit(benchmark::kNanosecond);

}  // namespace
