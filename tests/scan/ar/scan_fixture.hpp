#pragma once
// A headless scan scene built in the test: groups of image trackables with their character
// objects, the controller's scene objects, an AccountManager that holds the collection, and
// tracker data files in a packed-assets folder of its own.
#include "account/manager/account_manager.hpp"
#include "platform/ar/camera.hpp"
#include "platform/ar/tracker.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/physics.hpp"
#include "platform/engine/ui.hpp"
#include "platform/permissions/permissions.hpp"
#include "scan/ar/image_tracker_sample.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace scantest {

struct Medal {
  // A packed tracker data file trackers/<name>.tztd, written for the test.
  Medal(std::string n, int g) : name(std::move(n)), group(g) {}
  // A file name as given ("" for none), nothing written.
  Medal(std::string n, int g, std::string f, ar::StorageType s)
      : name(std::move(n)), group(g), file(std::move(f)), storage(s), default_file(false) {}
  std::string name;
  int group = 0;
  std::string file;
  ar::StorageType storage = ar::StorageType::PackedAsset;
  bool default_file = true;
};

struct SceneRefs {
  engine::Ref<tazo::ImageTrackerSample> controller;
  std::vector<engine::Ref<engine::GameObject>> groups;
  std::map<std::string, engine::Ref<ar::ImageTrackableBehaviour>> trackables;
  std::map<std::string, engine::Ref<engine::GameObject>> characters;
  engine::Ref<engine::GameObject> popup, background;
  engine::Ref<engine::Image> transisi, guideScan, targeter;
};

class ScanFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the engine (once) with this platform.
  void MakeEngine(engine::Platform platform = engine::Platform::LinuxPlayer);
  // Registers "ScanScene" (and an empty "MainMenu") and starts in the scan scene.
  void StartScan(std::vector<Medal> medals, int groups = 4, bool with_background = true);
  // Steps until "Load Marker Selesai" is logged.
  bool StepUntilLoaded(int max_frames = 600);
  bool StepUntilLog(const std::string& line, int max_frames = 600);
  // The AccountManager that holds the collection, its own flow kept from running.
  tazo::AccountManager& Account();

  static ar::TrackerManager& tracker() { return ar::TrackerManager::instance(); }
  static ar::CameraDevice& camera() { return ar::CameraDevice::instance(); }
  static ar::LiveSource& live() { return ar::CameraDevice::instance().live(); }
  // A pose in front of the main camera, `x` metres to the side.
  static engine::Mat4 InFront(float x = 0) { return engine::Mat4::translation({x, 0, 2}); }
  std::vector<std::string> Texts() const { return log.texts(); }
  std::size_t CountStarting(const std::string& prefix) const;

  tazo::testing::TempFolder folder{"tazo-scan-test"};
  std::unique_ptr<engine::Engine> e;
  engine::LogCapture log;
  SceneRefs scene;
  double menu_built_at = -1;
};

}  // namespace scantest
