/*
 * Runs the scan scene from picture recognition to the unlock sent to the game server. start()
 * registers the trackables and hands over their data, and a task then polls until that data is
 * loaded, which lets update() begin. Each update() resets all trackables, reports the recognised
 * ones, marks new medallions unlocked in the account and starts one request for each. The
 * account's outbox holds an unlock until the server acknowledges it. forOnce and objectSpawn carry
 * the character on show from one frame to the next.
 */
#include "scan/ar/image_tracker_sample.hpp"

#include "account/manager/account_manager.hpp"
#include "account/manager/game_server.hpp"
#include "content/marker_name.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/physics.hpp"
#include "platform/engine/tween.hpp"
#include "platform/json/json.hpp"
#include "platform/web/web_request.hpp"

namespace tazo {

namespace {
constexpr float kGuideTweenSeconds = 0.3f;
}

void ImageTrackerSample::awake() {
  // With nothing stored the first group, 0, is chosen.
  const int chosen = engine::Engine::current().settings().get_int("ChosenRarity", 0);
  // The menu stores whatever its buttons pass; a value that names no group switches none on.
  if (chosen < 0 || static_cast<std::size_t>(chosen) >= MarkerGroup.size()) {
    engine::log_warning("ChosenRarity " + std::to_string(chosen) + " names no marker group (this scene has " +
                        std::to_string(MarkerGroup.size()) + "); no group switched on");
  } else if (auto* group = MarkerGroup[static_cast<std::size_t>(chosen)].get()) {
    group->set_active(true);
  } else {
    engine::log_warning("Marker group " + std::to_string(chosen) + " is missing");
  }
  Init();
  start_task(detail::RequestPermissions());
  cameraBackgroundBehaviour = engine::find_object_of_type<ar::CameraBackground>();
  if (!cameraBackgroundBehaviour)
    engine::log_error("Cannot find the camera background component (CameraBackground)");
}

void ImageTrackerSample::start() {
  auto& e = engine::Engine::current();
  e.set_vsync_count(0);
  e.set_target_frame_rate(60);

  imageTrackablesMap.clear();
  imageTrackables.clear();
  for (auto* t : engine::find_objects_of_type<ar::ImageTrackableBehaviour>()) {
    // The list keeps every trackable, while the map keeps only the last one under a name. With two
    // of the same name, only the last gets poses, but the end of update() visits both when it
    // shows the character.
    imageTrackables.emplace_back(t);
    imageTrackablesMap.set(t->trackable_name, t);
    engine::log_info("Trackable add: " + t->trackable_name);
  }

  ar::TrackerManager::instance().start_tracker(ar::TrackerType::Image);
  AddTrackerData();
  start_task(LoadingMarkers());
  StartCamera();
  detail::SetUpWearable();
}

void ImageTrackerSample::AddTrackerData() {
  std::vector<ar::TrackableBehaviour*> all;
  all.reserve(imageTrackablesMap.size());
  // Gives null for a trackable that is gone; the shared function skips those.
  for (const auto& [name, ref] : imageTrackablesMap) all.push_back(ref.get());
  detail::AddTrackerData(*this, all, false);
}

engine::Task ImageTrackerSample::LoadingMarkers() {
  while (!ar::TrackerManager::instance().is_tracker_data_load_completed()) co_await engine::next_frame();
  engine::log_info("Load Marker Selesai");
  // Despite its name this turns true when loading has finished; until then update() returns at
  // once and nothing is tracked.
  isLoading = true;
  if (auto* cover = transisi.get()) engine::tween::fade(*cover, 0, 0.5f);
}

void ImageTrackerSample::SetNormalMode() {
  ar::TrackerManager::instance().set_tracking_option(ar::TrackingOption::Normal);
}
void ImageTrackerSample::SetExtendedMode() {
  ar::TrackerManager::instance().set_tracking_option(ar::TrackingOption::Extended);
}
void ImageTrackerSample::SetMultiMode() {
  ar::TrackerManager::instance().set_tracking_option(ar::TrackingOption::Multi);
}

void ImageTrackerSample::on_pause(bool paused) {
  auto& tracker = ar::TrackerManager::instance();
  if (paused) {
    // The tracker stops before the camera that feeds it, and resuming goes the other way round:
    // camera first, then tracker.
    tracker.stop_tracker();
    StopCamera();
  } else {
    StartCamera();
    tracker.start_tracker(ar::TrackerType::Image);
  }
}

void ImageTrackerSample::on_destroy() {
  imageTrackablesMap.clear();
  auto& tracker = ar::TrackerManager::instance();
  // The tracker manager is shared and outlives this scene, so an extended or multi mode chosen
  // here is put back to normal before the tracker is stopped and destroyed.
  tracker.set_tracking_option(ar::TrackingOption::Normal);
  tracker.stop_tracker();
  tracker.destroy_tracker();
  StopCamera();
}

void ImageTrackerSample::DisableAllTrackables() {
  for (const auto& [name, ref] : imageTrackablesMap)
    if (auto* t = ref.get()) t->report_not_tracked();
}

// Moves the scan guide and the targeter together. All ones bring both back to full view; 0, 2, 0,
// 0.3 fade both out while the guide grows to 2 and the targeter shrinks to 0.3. Either image may
// be absent.
void ImageTrackerSample::GuideTweens(float guideAlpha, float guideScale, float targeterAlpha,
                                     float targeterScale) {
  if (auto* g = guideScan.get()) {
    engine::tween::fade(*g, guideAlpha, kGuideTweenSeconds);
    engine::tween::scale(g->transform(), guideScale, kGuideTweenSeconds);
  }
  if (auto* t = targeter.get()) {
    engine::tween::fade(*t, targeterAlpha, kGuideTweenSeconds);
    engine::tween::scale(t->transform(), targeterScale, kGuideTweenSeconds);
  }
}

void ImageTrackerSample::WarnOnce(const std::string& name, const std::string& text) {
  // insert() reports false for a name already held, so the scan loop doesn't log the same line
  // every frame. The key is the name alone: after one warning, a different warning about the same
  // name is dropped too.
  if (warned_.insert(name).second) engine::log_warning(text);
}

void ImageTrackerSample::update() {
  if (!isLoading) return;
  // Every trackable starts the frame as not tracked and only those in this frame's result are set
  // back, so a picture that left the view loses its tracked state without a comparison with the
  // last frame.
  DisableAllTrackables();
  auto state = ar::TrackerManager::instance().update_tracking_state();
  if (!state) return;
  if (auto* background = cameraBackgroundBehaviour.get()) background->update_camera_texture(*state);

  const ar::TrackingResult& result = state->result();
  if (result.count() <= 0) {
    // With nothing in view the last character is hidden, the guide comes back, and clearing
    // forOnce lets the next sighting show a character again.
    if (auto* shown = objectSpawn.get()) shown->set_active(false);
    GuideTweens(1, 1, 1, 1);
    forOnce = false;
    return;
  }

  for (int i = 0; i < result.count(); ++i) {
    // Kept in a member because the code after the loop uses it: the last result of the frame
    // decides which character is shown.
    trackable = result.trackable(i);
    const std::string& name = trackable->name();
    auto* image = imageTrackablesMap.find(name);
    if (!image) {
      WarnOnce(name, "Recognised trackable '" + name + "' is not registered in this scene; skipped");
      continue;
    }
    image->report_tracked(trackable->id(), name, trackable->pose());

    // Looked up for each result, as the manager may be absent. Only the unlock is skipped then;
    // the pose is already reported and the character can still be shown.
    auto* account = AccountManager::instance.get();
    if (!account) {
      WarnOnce(name, "No AccountManager: '" + name + "' cannot be unlocked");
      continue;
    }
    auto entry = account->markerCollection.find(name);
    if (entry == account->markerCollection.end()) {
      WarnOnce(name, "Recognised trackable '" + name + "' has no collection entry; not unlocked");
      continue;
    }
    if (entry->second.isUnlocked) continue;
    // The name is split before anything is changed, so a name that doesn't parse leaves the entry
    // locked and opens no popup.
    auto parts = TrySplitMarkerName(name);
    if (!parts) {
      WarnOnce(name, "Recognised trackable '" + name + "' is not a marker name; not unlocked");
      continue;
    }
    if (auto* popup = PopUpUnlocked.get()) popup->set_active(true);
    // Set before the request goes out, not on its answer. The picture stays in view for many
    // frames, and the test above would otherwise let each of them start another request.
    entry->second.isUnlocked = true;
    entry->second.charName = parts->charName;
    entry->second.Rarity = parts->rarity;
    entry->second.index = parts->index;
    entry->second.deckNumber = parts->deckNumber;
    // The task takes the name by value, because the trackable it came from is overwritten by the
    // next result while the request is still out.
    start_task(UnlockMarker(name));
  }

  // The character is picked once per sighting; later frames stop here until one with no result
  // clears the flag.
  if (forOnce) return;
  forOnce = true;
  for (const auto& ref : imageTrackables) {
    auto* t = ref.get();
    if (!t || t->trackable_name != trackable->name()) continue;
    // The first child of the trackable is its character object.
    auto* first = t->transform().child(0);
    if (!first) {
      WarnOnce(t->trackable_name, "Trackable '" + t->trackable_name + "' has no character object");
      continue;
    }
    // Remembered so that a later frame with nothing in view can hide this same object.
    objectSpawn = &first->game_object();
    objectSpawn->set_active(true);
    GuideTweens(0, 2, 0, 0.3f);
  }
}

// Uses no member of the component, and looks the account manager up again after the wait because
// the old pointer may be dangling by then.
engine::Task ImageTrackerSample::UnlockMarker(std::string markerName) {
  auto* account = AccountManager::instance.get();
  if (!account) {
    engine::log_warning("No AccountManager: the unlock of " + markerName + " is not sent");
    co_return;
  }
  const std::string& version = engine::Engine::current().version();
  // Kept on disk before it is sent, until the server acknowledges it: a failed request, a
  // kill or leaving the scene before the answer loses nothing.
  const std::string player = account->OutboxPlayer();
  account->Outbox().Add(player, markerName);
  web::WWWForm form = ScanUnlockForm(account->userData.userDetail.access_token, markerName, version);
  engine::log_info("UnlockMarker " + markerName + " version " + version);
  auto request = web::WebRequest::Post(GameServerEndpoint(), std::move(form));
  // Released on every way out, also when the task ends with the scene.
  struct Release {
    web::WebRequestPtr request;
    ~Release() { request->Dispose(); }
  } release{request};

  co_await request->Send();
  const long status = request->responseCode();
  bool acknowledged = false;
  if (IsSuccessStatus(status)) {
    try {
      auto answer = ReadLoginRespon(request->text());
      // A success status alone is not enough. Any other answer code, like an unreadable body or an
      // HTTP error, leaves this false and the outbox entry stays.
      acknowledged = answer.code == "10003";
      if (acknowledged) engine::log_info("Marker " + markerName + " Unlocked Succesfully");
    } catch (const json::JsonError& e) {
      engine::log_error("Unlock answer for " + markerName + " is not a valid answer (at " +
                        (e.path().empty() ? std::string("/") : e.path()) + ")");
    }
  } else {
    engine::log_info("Error : " + request->error());
  }
  // The manager may have gone while the request was out.
  if (auto* now = AccountManager::instance.get()) {
    if (acknowledged) now->Outbox().Remove(player, markerName);
    else engine::log_info("Unlock outbox: " + markerName + " kept for the next log-in");
  }
}

void ImageTrackerSample::fixed_update() {
  auto& e = engine::Engine::current();
  if (!e.input().pointer_down()) return;
  auto* camera = engine::Camera::main();
  if (!camera) return;
  auto hit = engine::physics::raycast(camera->screen_point_to_ray(e.input().pointer_position()));
  if (!hit) {
    engine::log_info("Did not Hit");
    return;
  }
  // The ray reports the first thing it hits, and only objects tagged "3D" react to a tap.
  if (hit->collider->game_object().tag() != "3D") return;
  engine::log_info("Did Hit");
  const int pose = e.random().range(1, 3);
  // Only 1 picks Pose1; any other value picks Pose2. A hit without a body, or a body without an
  // animator, is ignored.
  if (auto* body = hit->body())
    if (auto* animator = body->get_component<engine::Animator>())
      animator->play(pose == 1 ? "Pose1" : "Pose2");
}

void ImageTrackerSample::backToMainMenu() { start_task(FadeToBlack()); }

engine::Task ImageTrackerSample::FadeToBlack() {
  if (auto* cover = transisi.get()) engine::tween::fade(*cover, 1, 0.5f);
  // Waits 0.2 s longer than the 0.5 s fade, so the cover is fully drawn before the scene changes.
  co_await engine::wait_seconds(0.7);
  engine::Engine::current().load_scene_async("MainMenu");
}

}  // namespace tazo
