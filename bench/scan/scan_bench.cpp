// One frame of the running scan scene: 150 registered image trackables, each with its
// character, and N of them recognised in the frame (multi-tracking). Every medallion is
// already collected, so the frame is the steady state of a run of recognition: hide all,
// take the state, place and show the recognised ones. Peers in the same run: the same scene
// with nothing recognised, and an engine frame over an empty scene.
#include "account/manager/account_manager.hpp"
#include "platform/ar/camera.hpp"
#include "platform/ar/tracker.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/physics.hpp"
#include "platform/engine/ui.hpp"
#include "platform/permissions/permissions.hpp"
#include "platform/trackerdata/tracker_data.hpp"
#include "scan/ar/image_tracker_sample.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;
constexpr int kRegistered = 150;

// Gives 15 names to each of ten characters. For i = 37 the character is 37 / 15 = 2 and the last
// number 37 % 15 + 1 = 8, so the name is `Uncommon_Char2_2_8`. Distinct i give distinct names,
// which the files, the collection and the trackables below rely on.
std::string Name(int i) {
  return "Uncommon_Char" + std::to_string(i / 15) + "_" + std::to_string(i / 15) + "_" +
         std::to_string(i % 15 + 1);
}

// Owns a temporary asset folder and the engine that reads from it. When the constructor returns,
// the scene is loaded and settled, so a caller has just to step the engine.
class ScanWorld {
 public:
  explicit ScanWorld(int recognised) {
    engine::set_console_log(false);
    // The process id keeps two runs on one machine out of each other's folder.
    folder_ = fs::temp_directory_path() / ("tazo-scan-bench-" + std::to_string(::getpid()));
    for (int i = 0; i < kRegistered; ++i) {
      trackerdata::TrackerData d;
      d.name = Name(i);
      d.width = d.height = 64;
      fs::create_directories(folder_ / "trackers");
      trackerdata::WriteTrackerData((folder_ / "trackers" / (Name(i) + ".tztd")).string(), d);
    }
    engine::EngineOptions o;
    o.packed_assets_folder = folder_.string();
    e_ = std::make_unique<engine::Engine>(o);
    auto* accountObject = engine::GameObject::create("AccountManager");
    accountObject->set_active(false);
    // The account object is created before the scene starts and is marked to survive the scene
    // load, because the scene needs the collection it holds.
    engine::dont_destroy_on_load(accountObject);
    auto* account = accountObject->add_component<tazo::AccountManager>();
    tazo::AccountManager::instance = account;
    // Marks each name as collected in advance, so that recognition does not take the path of a
    // first unlock.
    for (int i = 0; i < kRegistered; ++i) account->markerCollection[Name(i)].isUnlocked = true;

    e_->register_scene("ScanScene", [] {
      auto* cam = engine::GameObject::create("MainCamera");
      cam->set_tag("MainCamera");
      cam->add_component<engine::Camera>();
      engine::GameObject::create("CameraBackground")->add_component<ar::CameraBackground>();
      auto* c = engine::GameObject::create("ImageTrackerSample")->add_component<tazo::ImageTrackerSample>();
      auto* group = engine::GameObject::create("MarkerGroup0");
      group->set_active(false);
      c->MarkerGroup.emplace_back(group);
      for (int i = 0; i < kRegistered; ++i) {
        auto* marker = engine::GameObject::create(Name(i), group);
        auto* t = marker->add_component<ar::ImageTrackableBehaviour>();
        t->trackable_name = Name(i);
        // Relative to the packed assets folder set above, so it has to match the path the data was
        // written to.
        t->tracker_data_file_name = "trackers/" + Name(i) + ".tztd";
        auto* ch = engine::GameObject::create("Character", marker);
        ch->set_active(false);
        ch->set_tag("3D");
        ch->add_component<engine::BoxCollider>();
        ch->add_component<engine::Rigidbody>();
        ch->add_component<engine::Animator>()->states = {"Pose1", "Pose2"};
        ch->add_component<engine::Renderer>();
      }
      auto image = [](const char* name) {
        auto* go = engine::GameObject::create(name);
        go->add_component<engine::RectTransform>();
        return go->add_component<engine::Image>();
      };
      c->PopUpUnlocked = engine::GameObject::create("PopUpUnlocked");
      c->transisi = image("transisi");
      c->guideScan = image("guideScan");
      c->targeter = image("targeter");
      c->SetMultiMode();
    });
    e_->start("ScanScene");
    // Waits for the completed flag and for 150 loaded names together. The engine is stepped in the
    // loop because loading advances with its frames.
    while (!ar::TrackerManager::instance().is_tracker_data_load_completed() ||
           ar::TrackerManager::instance().loaded_names().size() < kRegistered) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      e_->step();
    }
    // Spreads the recognised pictures over the names: for 20 the stride is 150 / 20 = 7, giving
    // indexes 0, 7, 14 up to 133. They stand 0.01 apart in x at depth 0.3. max() keeps the divisor
    // above zero.
    for (int i = 0; i < recognised; ++i)
      ar::CameraDevice::instance().live().show(
          Name(i * (kRegistered / std::max(recognised, 1))),
          engine::Mat4::translation({0.01f * static_cast<float>(i), 0, 0.3f}));
    e_->step(120);  // the cover's fade and the run's first frame are behind us
  }
  ~ScanWorld() {
    // The engine goes first, while its asset folder still exists. The error_code overload is used
    // so that a failed removal does not throw out of the destructor.
    e_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  engine::Engine& engine() { return *e_; }

 private:
  fs::path folder_;
  std::unique_ptr<engine::Engine> e_;
};

// The argument is the number of recognised pictures. The world is built and settled before the
// loop, so the time is that of engine steps alone.
void BM_ScanFrame(benchmark::State& state) {
  ScanWorld world(static_cast<int>(state.range(0)));
  auto& e = world.engine();
  for (auto _ : state) e.step();
  // Taken after the loop to report how many results the tracker really holds; -1 means that there
  // was no state at all.
  auto last = ar::TrackerManager::instance().update_tracking_state();
  state.counters["recognised"] = last ? last->result().count() : -1;
  // One frame at 60 per second, 16,666.7 microseconds, printed beside the time for comparison.
  state.counters["frame_budget_us"] = 1e6 / 60.0;
}
// 20 recognised pictures, then 0 as the peer with the same scene.
BENCHMARK(BM_ScanFrame)->Arg(20)->Arg(0)->Unit(benchmark::kMicrosecond);

// The floor for the scan figures: what a step costs when the scene holds no objects.
void BM_EmptyEngineFrame(benchmark::State& state) {
  engine::set_console_log(false);
  engine::Engine e;
  e.register_scene("Empty", [] {});
  e.start("Empty");
  for (auto _ : state) e.step();
}
BENCHMARK(BM_EmptyEngineFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
