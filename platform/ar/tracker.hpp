#pragma once
// The tracker: recognises the pictures (or mapped spaces) whose tracker data has been added
// and loaded, once per frame, from the camera's recognition source.
//
// Tracker data is added by path and loaded in the background on a worker thread of the
// tracker; the main thread picks the results up when it asks whether the load has
// completed or updates the tracking state, so nothing of the worker is ever seen elsewhere.
// A file that cannot be read is one error line and counts as done; it is never recognised.
//
// One tracker per run of the app (TrackerManager::instance()). Its tracking option outlives
// destroy_tracker(), as a device SDK's setting does: set it back before leaving a scene.
#include "platform/ar/recognition_source.hpp"
#include "platform/engine/game_object.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ar {

enum class TrackerType { Image, Space };
enum class TrackingOption {
  Normal,    // one picture at a time
  Extended,  // one picture, kept at its last pose for a while after it leaves the view
  Multi,     // every loaded picture in view
};
std::string_view to_string(TrackingOption option);

// One recognised trackable of a frame.
class Trackable {
 public:
  Trackable(int id, std::string name, const engine::Mat4& pose)
      : id_(id), name_(std::move(name)), pose_(pose) {}
  // The picture's index among the loaded tracker data, stable while the tracker lives.
  int id() const { return id_; }
  const std::string& name() const { return name_; }
  // Camera space: the camera at the origin.
  const engine::Mat4& pose() const { return pose_; }
  // World pose for a camera object standing where the device's camera is.
  engine::Mat4 pose_relative_to(const engine::GameObject& camera) const {
    return camera.transform().world_matrix() * pose_;
  }

 private:
  int id_;
  std::string name_;
  engine::Mat4 pose_;
};

class TrackingResult {
 public:
  int count() const { return static_cast<int>(trackables_.size()); }
  // The trackable at `index`, 0 <= index < count().
  const Trackable& trackable(int index) const { return trackables_.at(static_cast<std::size_t>(index)); }

 private:
  friend class TrackerManager;
  std::vector<Trackable> trackables_;
};

class TrackingState {
 public:
  const TrackingResult& result() const { return result_; }
  std::uint64_t frame() const { return frame_; }  // the camera frame it was made from, from 1
  const std::vector<engine::Vec3>& feature_points() const { return points_; }
  // The camera picture's size (0 when unknown) and the picture, when there is one.
  int frame_width() const { return width_; }
  int frame_height() const { return height_; }
  const std::shared_ptr<const CameraImage>& image() const { return image_; }

 private:
  friend class TrackerManager;
  TrackingResult result_;
  std::uint64_t frame_ = 0;
  std::vector<engine::Vec3> points_;
  int width_ = 0, height_ = 0;
  std::shared_ptr<const CameraImage> image_;
};
using TrackingStatePtr = std::shared_ptr<const TrackingState>;

// Where a tracker data file comes from before the worker reads it. The native builds have
// every file on disk and set none; the page fetches a file from its server the first time a
// scan needs it. Called on the main thread only.
class TrackerFileFetcher {
 public:
  enum class State { Ready, Pending, Failed };
  virtual ~TrackerFileFetcher() = default;
  // Starts bringing the file at `path` to where the worker reads it.
  virtual void fetch(const std::string& path) = 0;
  // Asked once a frame after fetch() until it is no longer Pending; `error` says why it failed.
  virtual State state(const std::string& path, std::string& error) = 0;
};
// For every run from now on; none (nullptr) gives the files straight to the worker.
void set_tracker_file_fetcher(std::shared_ptr<TrackerFileFetcher> fetcher);

class TrackerManager {
 public:
  static constexpr int kExtendedHoldFrames = 30;

  TrackerManager();
  ~TrackerManager();  // stops and joins the loading worker
  TrackerManager(const TrackerManager&) = delete;
  TrackerManager& operator=(const TrackerManager&) = delete;

  // The tracker of this run.
  static TrackerManager& instance();

  // Starts (or restarts after stop) recognition for that kind of trackable; true on success.
  bool start_tracker(TrackerType type);
  // Recognition stops; added and loaded tracker data stay.
  void stop_tracker();
  // Releases everything: loaded and queued tracker data are dropped, loads in flight ignored.
  void destroy_tracker();

  // Queues a file; `in_package` means the path is relative to the app's packed assets.
  void add_tracker_data(const std::string& path, bool in_package);
  // Starts loading every queued file in the background.
  void load_tracker_data();
  // True once every queued file has loaded and no packed-asset extraction is under way.
  bool is_tracker_data_load_completed();

  void set_tracking_option(TrackingOption option) { option_ = option; }
  TrackingOption tracking_option() const { return option_; }

  // This frame's state, or none while the tracker is stopped or the camera is closed.
  // Asking again in the same engine frame gives the same state.
  TrackingStatePtr update_tracking_state();

  // ---- inspection, for tests and tools ----
  bool running() const { return running_; }
  TrackerType type() const { return type_; }
  int start_count() const { return starts_; }
  int destroy_count() const { return destroys_; }
  // Every path added since the tracker was made or destroyed, in order, as given.
  const std::vector<std::string>& added_paths() const { return added_; }
  int load_requests() const { return load_requests_; }
  std::vector<std::string> loaded_names() const;
  bool is_loaded(const std::string& name) const { return loaded_.count(name) > 0; }
  // While held, the worker starts no new file: a test can keep a load "in progress".
  void hold_loading(bool hold);

  // Packed-asset extraction under way (see assets.hpp).
  void extraction_started() { ++extractions_; }
  void extraction_finished() {
    if (extractions_ > 0) --extractions_;
  }

 private:
  struct Job {
    std::uint64_t generation;
    std::string path;
  };
  struct Done {
    std::uint64_t generation;
    std::string path;
    std::optional<trackerdata::TrackerData> data;
    std::string error;
  };
  void worker_loop();
  void hand_to_worker(std::vector<Job> jobs);
  void pass_fetched();
  void collect();
  TrackingStatePtr make_state(const CameraFrame& frame, std::uint64_t camera_frame);

  // Main thread.
  bool running_ = false;
  TrackerType type_ = TrackerType::Image;
  TrackingOption option_ = TrackingOption::Normal;
  int starts_ = 0, destroys_ = 0, load_requests_ = 0, extractions_ = 0;
  std::uint64_t generation_ = 1;
  std::vector<std::string> added_;
  std::vector<std::string> queued_;
  std::vector<Job> fetching_;  // waiting for the file fetcher
  std::size_t in_flight_ = 0;  // jobs fetching or handed to the worker, and not yet collected
  std::map<std::string, trackerdata::TrackerData> loaded_;
  std::map<std::string, int> ids_;
  int next_id_ = 0;
  std::uint64_t pictures_version_ = 0;
  RecognitionSource* told_source_ = nullptr;  // the source last told the loaded pictures
  std::uint64_t told_version_ = 0;
  std::uint64_t state_engine_frame_ = 0;
  TrackingStatePtr state_;
  std::uint64_t camera_frames_ = 0;
  std::optional<Trackable> extended_last_;
  int extended_left_ = 0;

  // Shared with the worker.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  std::vector<Done> done_;
  bool hold_ = false;
  bool quit_ = false;
  std::thread worker_;
};

}  // namespace ar
