// `session PATH`: a recorded camera session, a folder of photos or a video played into the
// device camera, each frame the tracker takes listed in the transcript with what was in view.
#include "app/player/camera_sources.hpp"
#include "app/player/driver.hpp"
#include "platform/ar/camera.hpp"
#include "platform/ar/recorded_session.hpp"
#include "platform/engine/engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fs = std::filesystem;

namespace tazo::player {
namespace {

// Rounding can leave a sign with nothing behind it: -0.0004 at 3 decimals prints as "-0.000",
// holds no character outside "-0." and loses its minus, while -0.001 prints as "-0.001" and keeps
// it.
std::string Fixed(double v, int decimals) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  // "-0.000" says nothing "0.000" does not.
  if (s.find_first_not_of("-0.") == std::string::npos && s.front() == '-') s.erase(0, 1);
  return s;
}

// Degrees from -180 to 180, so a picture held square reads 0, not 359.
double Signed(double degrees) {
  // fmod keeps the sign of its first operand, so d lies strictly between -360 and 360 and one turn
  // either way is enough: 359 becomes -1 and -270 becomes 90. Both 180 and -180 stay as they are.
  double d = std::fmod(degrees, 360.0);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return d;
}

// Passes the frames of another source on, and tells the transcript what each one showed.
class WatchedSource : public ar::RecognitionSource {
 public:
  // Shares ownership of the inner source but holds the driver by reference, so the wrapper must
  // not be asked for a frame once the driver is gone. The photo names are empty when the frames
  // have none to show.
  WatchedSource(std::shared_ptr<ar::RecognitionSource> inner, Driver& driver, std::vector<std::string> photos)
      : inner_(std::move(inner)), driver_(driver), photos_(std::move(photos)) {}

  void set_pictures(std::vector<trackerdata::TrackerData> loaded) override {
    inner_->set_pictures(std::move(loaded));
  }
  void reset() override { inner_->reset(); }

  ar::CameraFrame next_frame() override {
    // The inner source goes first: if it throws, the count stays as it was and no event is
    // written.
    ar::CameraFrame frame = inner_->next_frame();
    ++taken_;
    Event e;
    e.kind = Event::Kind::Camera;
    e.json["frame"] = taken_;
    std::string where = "frame " + std::to_string(taken_);
    // Counting starts at 1, so frame 1 pairs with photos_[0]. Frames past the end of the list
    // carry no photo name, and with an empty list none do.
    if (taken_ <= photos_.size()) {
      where += " (" + photos_[taken_ - 1] + ")";
      e.json["photo"] = photos_[taken_ - 1];
    }
    std::string seen;
    // Set up front as an array, so a frame with nothing in view still writes an empty list under
    // this key.
    e.json["recognised"] = nlohmann::json::array();
    for (const auto& s : frame.in_view) {
      const engine::Vec3 p = s.pose.position(), turn = s.pose.euler_degrees();
      const engine::Vec3 r{static_cast<float>(Signed(turn.x)), static_cast<float>(Signed(turn.y)),
                           static_cast<float>(Signed(turn.z))};
      seen += (seen.empty() ? "" : "; ") + s.name + " at (" + Fixed(p.x, 3) + ", " + Fixed(p.y, 3) + ", " +
              Fixed(p.z, 3) + ") m, turned (" + Fixed(r.x, 0) + ", " + Fixed(r.y, 0) + ", " + Fixed(r.z, 0) +
              ") deg";
      // The JSON keeps the position unrounded and adds the whole pose, while the text above rounds
      // to millimetres and whole degrees. Both use the angles folded by Signed.
      e.json["recognised"].push_back({{"name", s.name},
                                      {"position", {p.x, p.y, p.z}},
                                      {"rotation", {r.x, r.y, r.z}},
                                      {"pose", s.pose.m}});
    }
    e.text = where + ": " + (seen.empty() ? "nothing recognised" : seen);
    driver_.event(std::move(e));
    return frame;
  }

  // The play loops compare this count between engine steps to see whether the tracker is still
  // asking for frames.
  std::uint64_t taken() const { return taken_; }

 private:
  std::shared_ptr<ar::RecognitionSource> inner_;
  Driver& driver_;
  std::vector<std::string> photos_;
  std::uint64_t taken_ = 0;
};

// Takes the values by copy because it sorts them, then picks the nearest rank without averaging.
// For 10 values, q = 0.5 gives 9 * 0.5 + 0.5 = 5, the sixth smallest, and q = 0.95 gives 9.05, cut
// to 9, the largest. No values give 0.
float Percentile(std::vector<float> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(k, v.size() - 1)];
}

std::string Count(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Frames are only taken while the scan scene tracks; a source that gets none for this many
// engine frames (10 s) is given up.
constexpr int kMaxIdleFrames = 600;

}  // namespace

// Refuses first, then settles the path, then picks the player by what lies there: a folder with a
// session file goes to play_recorded, and another folder or a regular file goes to play_pictures.
Outcome Driver::play_session(const std::string& given) {
  if (!o_.play_files) return Outcome::Fail("this session may not read recordings, photos or videos");
  if (live_camera())
    return Outcome::Fail("the device camera is camera " + std::to_string(o_.camera) +
                         " (--camera): nothing can be played into it");
  // A relative path that is not there from the working folder is taken from the script's.
  std::string path = given;
  // The filesystem calls below take an error code, so a path that cannot be examined counts as
  // absent and ends in a Fail outcome, not an exception.
  std::error_code ec;
  if (fs::path(path).is_relative() && !fs::exists(path, ec) && !o_.script_path.empty()) {
    fs::path beside = fs::path(o_.script_path).parent_path() / path;
    // Replaced only when something exists there, so the failure message below still quotes the
    // path as it was given. With a script at a/b.tazo, clips/x is also looked for at a/clips/x.
    if (fs::exists(beside, ec)) path = beside.string();
  }
  const bool folder = fs::is_directory(path, ec);
  // Must come before the picture case: a recorded session is a folder too, and would otherwise be
  // opened as a folder of photos.
  if (folder && fs::exists(fs::path(path) / ar::kSessionFileName, ec)) return play_recorded(path);
  if (!folder && !fs::is_regular_file(path, ec))
    return Outcome::Fail("no such folder or video file: " + path);
  return play_pictures(path, folder);
}

Outcome Driver::play_recorded(const std::string& folder) {
  auto& camera = ar::CameraDevice::instance();
  try {
    auto rec = ar::ReadRecordedSession(folder);
    // Read before rec is moved into the source on the next line.
    const long total = rec.total_frames();
    auto src = std::make_shared<ar::RecordedSessionSource>(std::move(rec));
    // Both pointers are kept: src tells when the recording has ended, and watched counts the
    // frames the tracker took.
    auto watched = std::make_shared<WatchedSource>(src, *this, std::vector<std::string>{});
    camera.set_live_source(watched);
    note("playing the recorded session " + folder + " (" +
         Count(static_cast<std::uint64_t>(total), "frame", "frames") + ")");
    int idle = 0;
    std::uint64_t taken = 0;
    // Ends when the recording is used up, the app quits, the session's time runs out or the
    // tracker stays idle too long. The source only moves on when the stepped engine asks it for a
    // frame.
    while (!src->finished() && !quitting() && !out_of_time_ && idle < kMaxIdleFrames) {
      step_frames(1);
      // Counts engine frames in a row without a camera frame; a single one taken sets it back to
      // 0, so a slow tracker is not given up.
      idle = watched->taken() == taken ? idle + 1 : 0;
      taken = watched->taken();
    }
    // The camera device is shared and outlives this call, while the watched source refers to this
    // driver, so it is taken out before returning.
    camera.set_live_source(nullptr);
    // Quitting and running out of time are not failures of the playback, which leaves the idle
    // limit as the one reason to fail here.
    if (!src->finished() && !quitting() && !out_of_time_)
      return Outcome::Fail("the camera took no frame for " + std::to_string(kMaxIdleFrames) +
                           " frames: is the scan scene open and tracking?");
    return Outcome::Note("played " + Count(taken, "frame", "frames") + " of the recorded session");
  } catch (const std::exception& ex) {
    // Also reached when the folder cannot be read, before a source was set; clearing it covers
    // both cases.
    camera.set_live_source(nullptr);
    return Outcome::Fail(ex.what());
  }
}

Outcome Driver::play_pictures(const std::string& path, bool folder) {
  std::string error;
  auto feed = OpenPictureFeed(path, folder, error);
  // With no feed, the opener's reason is passed on. For a folder, the message adds that it held no
  // session file either, since play_session has already looked for one.
  if (!feed)
    return Outcome::Fail(error +
                         (folder ? std::string(" (nor a ") + ar::kSessionFileName + ")" : std::string()));
  auto watched = std::make_shared<WatchedSource>(feed->source, *this, feed->photos);
  auto& camera = ar::CameraDevice::instance();
  camera.set_live_source(watched);
  note(folder
           ? "playing " + Count(feed->photos.size(), "photo", "photos") + " of " + path + " into the camera"
           : "playing the video " + path + " into the camera");
  int idle = 0;
  std::uint64_t taken = 0;
  while (!feed->finished() && !quitting() && !out_of_time_ && idle < kMaxIdleFrames) {
    step_frames(1);
    idle = watched->taken() == taken ? idle + 1 : 0;
    taken = watched->taken();
  }
  camera.set_live_source(nullptr);
  const PictureStats st = feed->stats();
  auto ms = [](float v) { return Fixed(v, 1) + " ms"; };
  // Readable and unreadable frames are counted apart, so the total is their sum: 8 read and 2
  // failed give "10 frames".
  std::string summary =
      (folder ? Count(feed->photos.size(), "photo", "photos") + " in " : std::string("the video in ")) +
      Count(st.frames + st.errors, "frame", "frames") + ": " + std::to_string(st.frames_with_sighting) +
      " with a medallion in view, " + std::to_string(st.errors) + " unreadable; recognition " +
      ms(Percentile(st.recognise_ms, 0.5)) + " median, " + ms(Percentile(st.recognise_ms, 0.95)) +
      " at the 95th percentile per frame; reading " + ms(Percentile(st.read_ms, 0.5)) + " median";
  // The summary leads the failure too, so the figures gathered before the tracker went idle still
  // reach the transcript.
  if (!feed->finished() && !quitting() && !out_of_time_)
    return Outcome::Fail(summary + "\n  the camera took no frame for " + std::to_string(kMaxIdleFrames) +
                         " frames: is the scan scene open and tracking?");
  return Outcome::Note(summary);
}

}  // namespace tazo::player
