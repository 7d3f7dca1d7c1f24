#pragma once
// What the device adds to tracking: fusion with its own AR services, and wearable displays.
#include "platform/engine/game_object.hpp"

#include <string_view>
#include <vector>

namespace ar {

// Fusion tracking with the device's AR services (ARCore on Android).
class Fusion {
 public:
  static constexpr int kNotReady = -1;
  static Fusion& instance();

  bool is_supported() const { return supported_; }
  // Asks the device to install its AR services.
  void request_install() { ++install_requests_; }
  // -1 while the device's tracking is not ready, else 1.
  int state() const { return state_; }

  // ---- what a driver sets ----
  void set_supported(bool supported) { supported_ = supported; }
  void set_state(int state) { state_ = state; }
  int install_requests() const { return install_requests_; }

 private:
  bool supported_ = true;
  int state_ = 1;
  int install_requests_ = 0;
};

enum class WearableDisplayType { None, OpticalSeeThrough };
std::string_view to_string(WearableDisplayType type);

class Wearable {
 public:
  static Wearable& instance();

  // The SDK configuration's display type.
  WearableDisplayType display_type() const { return type_; }
  void set_display_type(WearableDisplayType type) { type_ = type; }

  void set_stereo_mode(bool on) { stereo_ = on; }
  bool stereo_mode() const { return stereo_; }
  // The calibration's two eye cameras, "EyeLeft" and "EyeRight", made under `parent`.
  void create_eye_cameras(engine::Transform& parent);
  const std::vector<engine::Ref<engine::GameObject>>& eye_cameras() const { return eyes_; }

 private:
  WearableDisplayType type_ = WearableDisplayType::None;
  bool stereo_ = false;
  std::vector<engine::Ref<engine::GameObject>> eyes_;
};

}  // namespace ar
