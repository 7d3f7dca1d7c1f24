/*
 * Turns added file paths into loaded pictures, and camera frames into tracking states. A path
 * waits in queued_, passes through the fetcher if one is set, and reaches the worker through
 * jobs_; what the worker read comes back through done_, and collect() merges it on the main
 * thread. jobs_, done_, hold_ and quit_ are shared by both threads and guarded by mutex_. Nothing
 * loads before load_tracker_data(), and a state needs a running tracker and an open camera.
 */
#include "platform/ar/tracker.hpp"

#include "platform/ar/camera.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"

#include <algorithm>
#include <iterator>
#include <set>

namespace ar {

std::string_view to_string(TrackingOption option) {
  switch (option) {
    case TrackingOption::Normal: return "Normal";
    case TrackingOption::Extended: return "Extended";
    case TrackingOption::Multi: return "Multi";
  }
  return "Unknown";
}

namespace {
std::shared_ptr<TrackerFileFetcher>& file_fetcher() {
  static std::shared_ptr<TrackerFileFetcher> f;
  return f;
}
}  // namespace

void set_tracker_file_fetcher(std::shared_ptr<TrackerFileFetcher> fetcher) {
  file_fetcher() = std::move(fetcher);
}

TrackerManager::TrackerManager() = default;

TrackerManager::~TrackerManager() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that the worker cannot miss it between testing its wait condition and
    // going to sleep. A file being read at that moment is finished before join() returns.
    quit_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

bool TrackerManager::start_tracker(TrackerType type) {
  type_ = type;
  // Starting again while running may change the type but is not counted as a start.
  if (!running_) ++starts_;
  running_ = true;
  return true;
}

void TrackerManager::stop_tracker() {
  running_ = false;
  state_.reset();
  extended_last_.reset();
}

void TrackerManager::destroy_tracker() {
  stop_tracker();
  ++destroys_;
  ++generation_;  // results of loads in flight are dropped when they arrive
  added_.clear();
  queued_.clear();
  loaded_.clear();
  ids_.clear();
  next_id_ = 0;
  // A raised version makes the next update hand the source the new picture list, even an empty
  // one.
  ++pictures_version_;
  // Jobs dropped here never reach done_, so they leave the count now. One the worker is already
  // reading stays counted until collect() meets its old generation: of 3 in flight with 1 fetching
  // and 1 in jobs_, 1 remains.
  in_flight_ -= std::min(in_flight_, fetching_.size());
  fetching_.clear();
  std::lock_guard lock(mutex_);
  in_flight_ -= std::min(in_flight_, jobs_.size());
  jobs_.clear();
}

void TrackerManager::add_tracker_data(const std::string& path, bool in_package) {
  added_.push_back(path);
  std::string full = path;
  if (in_package)
    if (auto* e = engine::Engine::current_or_null()) full = e->packed_assets_folder() + "/" + path;
  queued_.push_back(std::move(full));
}

void TrackerManager::load_tracker_data() {
  ++load_requests_;
  if (queued_.empty()) return;
  std::vector<Job> jobs;
  for (auto& p : queued_) jobs.push_back({generation_, std::move(p)});
  in_flight_ += queued_.size();
  queued_.clear();
  if (const auto& fetcher = file_fetcher()) {
    for (const Job& j : jobs) fetcher->fetch(j.path);
    fetching_.insert(fetching_.end(), std::make_move_iterator(jobs.begin()),
                     std::make_move_iterator(jobs.end()));
    // Asking at once lets files that are already there go to the worker within this call.
    return pass_fetched();
  }
  hand_to_worker(std::move(jobs));
}

void TrackerManager::hand_to_worker(std::vector<Job> jobs) {
  if (jobs.empty()) return;
  {
    std::lock_guard lock(mutex_);
    for (auto& j : jobs) jobs_.push_back(std::move(j));
    if (!worker_.joinable()) worker_ = std::thread([this] { worker_loop(); });
  }
  cv_.notify_all();
}

// Files the fetcher has brought go to the worker; a failed fetch is done, as an unreadable
// file is.
void TrackerManager::pass_fetched() {
  if (fetching_.empty()) return;
  const auto& fetcher = file_fetcher();
  std::vector<Job> ready, waiting;
  for (Job& j : fetching_) {
    std::string error;
    // With the fetcher taken away in the meantime, jobs still waiting for it go straight to the
    // worker.
    const auto state = fetcher ? fetcher->state(j.path, error) : TrackerFileFetcher::State::Ready;
    if (state == TrackerFileFetcher::State::Ready) {
      ready.push_back(std::move(j));
    } else if (state == TrackerFileFetcher::State::Pending) {
      waiting.push_back(std::move(j));
    } else {
      if (in_flight_ > 0) --in_flight_;
      engine::log_error("Tracker data '" + j.path + "' could not be loaded: " + error);
    }
  }
  fetching_ = std::move(waiting);
  hand_to_worker(std::move(ready));
}

void TrackerManager::hold_loading(bool hold) {
  {
    std::lock_guard lock(mutex_);
    hold_ = hold;
  }
  cv_.notify_all();
}

void TrackerManager::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A hold keeps jobs waiting but does not block quitting; jobs still queued at that point are
    // left unread.
    cv_.wait(lock, [this] { return quit_ || (!hold_ && !jobs_.empty()); });
    if (quit_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // The file is read without the lock, so the main thread can queue and collect meanwhile.
    lock.unlock();
    Done done{job.generation, job.path, std::nullopt, {}};
    try {
      done.data = trackerdata::ReadTrackerData(job.path);
    } catch (const std::exception& e) {
      // An exception leaving a thread's function would end the program, so it travels as text and
      // is logged by collect().
      done.error = e.what();
    }
    lock.lock();
    done_.push_back(std::move(done));
  }
}

void TrackerManager::collect() {
  pass_fetched();
  std::vector<Done> arrived;
  {
    std::lock_guard lock(mutex_);
    if (done_.empty()) return;
    arrived.swap(done_);
  }
  for (auto& d : arrived) {
    if (in_flight_ > 0) --in_flight_;
    if (d.generation != generation_) continue;
    if (!d.data) {
      engine::log_error("Tracker data '" + d.path + "' could not be loaded: " + d.error);
      continue;
    }
    std::string name = d.data->name;
    // A name loaded a second time keeps its id and only has its data replaced.
    if (!ids_.count(name)) ids_[name] = next_id_++;
    loaded_[name] = std::move(*d.data);
    ++pictures_version_;
  }
}

bool TrackerManager::is_tracker_data_load_completed() {
  collect();
  // A path added but not yet passed to load_tracker_data() also keeps this false.
  return queued_.empty() && in_flight_ == 0 && extractions_ == 0;
}

std::vector<std::string> TrackerManager::loaded_names() const {
  std::vector<std::string> out;
  for (const auto& [name, data] : loaded_) out.push_back(name);
  return out;
}

TrackingStatePtr TrackerManager::update_tracking_state() {
  auto* e = engine::Engine::current_or_null();
  const std::uint64_t now = e ? e->frame() : 0;
  if (state_ && e && now == state_engine_frame_) return state_;
  collect();
  auto& camera = CameraDevice::instance();
  if (!running_ || !camera.is_open()) {
    state_.reset();
    return nullptr;
  }
  RecognitionSource* source = camera.source();
  // The pictures are copied to the source only when the source or the loaded set has changed, not
  // on each frame.
  if (source != told_source_ || pictures_version_ != told_version_) {
    std::vector<trackerdata::TrackerData> pictures;
    pictures.reserve(loaded_.size());
    for (const auto& [name, data] : loaded_) pictures.push_back(data);
    source->set_pictures(std::move(pictures));
    told_source_ = source;
    told_version_ = pictures_version_;
  }
  CameraFrame frame = source->next_frame();
  // A source without pictures of its own (a scripted or recorded view) gets one painted
  // when someone draws the camera picture.
  if (!frame.image && camera.pictures_wanted() && camera.view_painter())
    frame.image = camera.view_painter()(frame);
  state_ = make_state(frame, camera.next_frame_number());
  state_engine_frame_ = now;
  return state_;
}

TrackingStatePtr TrackerManager::make_state(const CameraFrame& frame, std::uint64_t camera_frame) {
  auto state = std::make_shared<TrackingState>();
  state->frame_ = camera_frame;
  state->points_ = frame.feature_points;
  state->width_ = frame.width;
  state->height_ = frame.height;
  state->image_ = frame.image;
  std::vector<Trackable> seen;
  std::set<std::string> names;
  for (const auto& s : frame.in_view) {
    auto id = ids_.find(s.name);
    // Skips names that have no loaded data, and a second sighting of one name in the same frame.
    if (id == ids_.end() || !names.insert(s.name).second) continue;
    seen.emplace_back(id->second, s.name, s.pose);
  }
  auto& out = state->result_.trackables_;
  if (option_ == TrackingOption::Multi) {
    out = std::move(seen);
    extended_last_.reset();
  } else {
    // One picture at a time: keep the one tracked last while it stays in view.
    const Trackable* pick = seen.empty() ? nullptr : &seen.front();
    if (extended_last_)
      for (const auto& t : seen)
        if (t.name() == extended_last_->name()) pick = &t;
    if (pick) {
      out.push_back(*pick);
      extended_last_ = *pick;
      extended_left_ = kExtendedHoldFrames;
    } else if (option_ == TrackingOption::Extended && extended_last_ && extended_left_ > 0) {
      // A sighting refills the count to 30. Each state without a picture in view then spends one,
      // so the 31st in a row finds 0 left and forgets the picture.
      --extended_left_;
      out.push_back(*extended_last_);
    } else {
      extended_last_.reset();
    }
  }
  return state;
}

}  // namespace ar
