#pragma once
// Trackable components: the scene object that stands for one picture (or mapped space).
// A tracked report places the object on the pose and enables the renderers and colliders of
// the object and everything below it, switched-off objects included (a switched-off object
// stays invisible all the same); a not-tracked report disables them all.
#include "platform/engine/game_object.hpp"

#include <string>

namespace ar {

enum class StorageType {
  PackedAsset,   // relative to the app's packed assets folder
  AbsolutePath,  // a full path in the device's storage
};

class TrackableBehaviour : public engine::Component {
 public:
  std::string trackable_name;
  std::string tracker_data_file_name;  // may be empty: nothing to load
  StorageType storage_type = StorageType::PackedAsset;

  void report_tracked(int id, const std::string& name, const engine::Mat4& pose);
  void report_not_tracked();

  bool is_tracked() const { return tracked_; }
  int tracked_id() const { return id_; }

 private:
  void set_shown(bool shown);
  bool tracked_ = false;
  int id_ = -1;
};

class ImageTrackableBehaviour : public TrackableBehaviour {};
class SpaceTrackableBehaviour : public TrackableBehaviour {};

}  // namespace ar
