#include "platform/vision/recognizer.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <optional>
#include <thread>
#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "platform/engine/log.hpp"
#include "platform/vision/detail/cv_image.hpp"
#include "platform/vision/detail/detect_core.hpp"

namespace vision {
namespace {

const cv::Size kFlowWindow(15, 15);
constexpr int kFlowLevels = 2;
constexpr std::size_t kMaxTrackPoints = 160;
constexpr std::size_t kKeptFrames = 24;
constexpr float kMaxFlowError = 30;  // mean absolute grey difference over the flow window

struct Kept {
  std::uint64_t id = 0;
  cv::Mat gray;
};

// A found picture followed from frame to frame. Its points are not chained from one frame
// to the next, which would drift: each frame, the keyframe (where the points were last
// placed) is warped into the predicted view and the points are found by flow from there.
struct Track {
  int id = -1;
  cv::Matx33d homography;  // picture pixels to the current frame
  std::vector<cv::Point2f> picture_points;
  std::vector<cv::Point2f> key_points;  // the same points in the keyframe
  cv::Mat key_gray;
  cv::Matx33d key_homography;  // picture pixels to the keyframe
  double key_area = 0;
  std::uint64_t since = 0;  // frame in which it was last (re)anchored by a detection
  int misses = 0;
};

struct Job {
  std::uint64_t frame = 0;
  cv::Mat gray;
  std::shared_ptr<const PictureIndex> index;
};

// A detection made in `frame`, its finds already followed up to frame `upto`: the worker
// carries them over the frames that came in while it detected, so that the loop does not.
struct Result {
  std::uint64_t frame = 0;
  std::shared_ptr<const PictureIndex> index;
  std::vector<int> seen;                     // pictures found
  std::vector<std::optional<Track>> tracks;  // per find; empty where the flow lost it
  std::uint64_t upto = 0;
};

// Where the worker and the frame loop share a core, the loop must win it: a detection late
// by a frame costs nothing, a frame late by a time slice is a stutter. A lower weight alone
// does not do it: woken with a job while the loop runs, the worker takes the core at once
// and keeps it until the next scheduler tick (4 ms at 250 Hz), in nearly every frame that
// hands it one. A short time slice asked of the scheduler (kernels from 6.12 honour it,
// older ones ignore it) gives the core back sooner: on the bench's one core the loop's
// p95 went from 8.3 to 5.7 ms of wall clock, SCHED_IDLE or a long slice changed nothing.
void YieldToTheLoop() {
#ifdef __linux__
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#ifdef SYS_sched_setattr
  struct {  // the kernel's struct sched_attr, which glibc does not declare
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
  } attr{};
  attr.size = sizeof attr;
  attr.policy = SCHED_OTHER;
  attr.nice = 10;
  attr.runtime = 100'000;                   // ns, the shortest slice the kernel takes
  syscall(SYS_sched_setattr, 0, &attr, 0);  // where it fails, the nice value above stands
#endif
#endif
}

double QuadArea(const std::array<cv::Point2f, 4>& q) {
  return 0.5 * std::abs((q[2].x - q[0].x) * (q[3].y - q[1].y) - (q[3].x - q[1].x) * (q[2].y - q[0].y));
}

// Adds corners that optical flow follows well (inside the found quad) to the detection's
// own matches, and keeps a spread-out subset of bounded size.
void AddFlowPoints(const PictureIndex& index, const cv::Mat& gray, detail::Found& f) {
  const auto& pic = index.pictures[static_cast<std::size_t>(f.id)];
  const auto q = detail::ProjectCorners(f.homography, pic.width, pic.height);
  cv::Mat mask(gray.size(), CV_8U, cv::Scalar(0));
  std::vector<cv::Point> poly;
  const cv::Point2f centre = (q[0] + q[1] + q[2] + q[3]) * 0.25f;
  for (const auto& p : q) poly.emplace_back(centre + (p - centre) * 0.92f);
  cv::fillConvexPoly(mask, poly, cv::Scalar(255));
  std::vector<cv::Point2f> corners;
  cv::goodFeaturesToTrack(gray, corners, 120, 0.01, 6, mask, 3);
  f.frame_points.insert(f.frame_points.end(), corners.begin(), corners.end());
  // Every point's place on the picture comes from the final fit, not from its own match:
  // the fit is aligned to a fraction of a pixel, single keypoints only to a pixel or two.
  if (!f.frame_points.empty())
    cv::perspectiveTransform(f.frame_points, f.picture_points, cv::Mat(f.homography.inv()));
  if (f.frame_points.size() > kMaxTrackPoints) {
    // An even stride keeps both kinds of point and their spread.
    std::vector<cv::Point2f> fp, pp;
    const double step = static_cast<double>(f.frame_points.size()) / kMaxTrackPoints;
    for (std::size_t i = 0; i < kMaxTrackPoints; ++i) {
      const auto k = static_cast<std::size_t>(static_cast<double>(i) * step);
      fp.push_back(f.frame_points[k]);
      pp.push_back(f.picture_points[k]);
    }
    f.frame_points = std::move(fp);
    f.picture_points = std::move(pp);
  }
}

Track StartTrack(const PictureIndex& index, detail::Found& f, const cv::Mat& gray) {
  Track t;
  t.id = f.id;
  t.homography = f.homography;
  t.picture_points = std::move(f.picture_points);
  t.key_points = std::move(f.frame_points);
  t.key_gray = gray;
  t.key_homography = f.homography;
  const auto& pic = index.pictures[static_cast<std::size_t>(f.id)];
  t.key_area = QuadArea(detail::ProjectCorners(f.homography, pic.width, pic.height));
  return t;
}

// Follows a track into `gray`; false when the picture is lost.
bool Step(const PictureIndex& index, Track& t, const cv::Mat& gray) {
  const auto& pic = index.pictures[static_cast<std::size_t>(t.id)];
  const cv::Rect frame_rect(0, 0, gray.cols, gray.rows);
  const auto quad = detail::ProjectCorners(t.homography, pic.width, pic.height);
  const int margin = 24;
  cv::Rect roi = cv::boundingRect(std::vector<cv::Point2f>(quad.begin(), quad.end()));
  roi =
      cv::Rect(roi.x - margin, roi.y - margin, roi.width + 2 * margin, roi.height + 2 * margin) & frame_rect;
  if (roi.width < 32 || roi.height < 32 || t.key_points.size() < 10) return false;

  // The keyframe as it would look from the last known view, in the region's coordinates.
  const cv::Matx33d shift(1, 0, -roi.x, 0, 1, -roi.y, 0, 0, 1);
  const cv::Matx33d to_roi = shift * t.homography * t.key_homography.inv();
  cv::Mat warped;
  cv::warpPerspective(t.key_gray, warped, cv::Mat(to_roi), roi.size(), cv::INTER_LINEAR,
                      cv::BORDER_REPLICATE);
  std::vector<cv::Point2f> from, to;
  cv::perspectiveTransform(t.key_points, from, cv::Mat(to_roi));
  to = from;
  std::vector<uchar> status;
  std::vector<float> err;
  const cv::TermCriteria crit(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.03);
  cv::calcOpticalFlowPyrLK(warped, gray(roi), from, to, status, err, kFlowWindow, kFlowLevels, crit,
                           cv::OPTFLOW_USE_INITIAL_FLOW);
  std::vector<cv::Point2f> pic_pts, key_pts, now_pts;
  for (std::size_t i = 0; i < to.size(); ++i) {
    if (!status[i] || err[i] > kMaxFlowError) continue;
    pic_pts.push_back(t.picture_points[i]);
    key_pts.push_back(t.key_points[i]);
    now_pts.emplace_back(to[i].x + static_cast<float>(roi.x), to[i].y + static_cast<float>(roi.y));
  }
  if (now_pts.size() < 10) return false;
  std::vector<uchar> mask;
  cv::Mat h = cv::findHomography(pic_pts, now_pts, cv::RANSAC, 2.5, mask, 500, 0.99);
  if (h.empty()) return false;
  const int inliers = cv::countNonZero(mask);
  if (inliers < 10 || inliers * 2 < static_cast<int>(t.picture_points.size())) return false;
  const auto next_quad = detail::ProjectCorners(cv::Matx33d(h), pic.width, pic.height);
  if (!detail::PlausibleQuad(next_quad, gray.size())) return false;
  t.homography = cv::Matx33d(h);
  t.picture_points.clear();
  t.key_points.clear();
  std::vector<cv::Point2f> kept_now;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (!mask[i]) continue;
    t.picture_points.push_back(pic_pts[i]);
    t.key_points.push_back(key_pts[i]);
    kept_now.push_back(now_pts[i]);
  }
  // The warp blurs what it enlarges and aliases what it shrinks: past a change of scale,
  // the current frame becomes the keyframe.
  const double area = QuadArea(next_quad);
  if (area > 1.8 * t.key_area || area < 0.55 * t.key_area) {
    t.key_gray = gray;
    t.key_homography = t.homography;
    t.key_points = std::move(kept_now);
    t.key_area = area;
  }
  return true;
}

// A full detection in frame `id`, its finds turned into tracks that start there.
// Without `flow_points`, the tracks only carry the fit (nothing follows them).
Result Detect(const PictureIndex& index, const cv::Mat& gray, std::uint64_t id,
              const DetectorOptions& options, bool flow_points) {
  Result r;
  r.frame = r.upto = id;
  for (detail::Found& f : detail::DetectInGray(index, gray, options)) {
    if (flow_points) AddFlowPoints(index, gray, f);
    r.seen.push_back(f.id);
    r.tracks.emplace_back(StartTrack(index, f, gray));
  }
  return r;
}

}  // namespace

struct Recognizer::Impl {
  RecognizerOptions options;
  std::shared_ptr<const PictureIndex> index;
  std::deque<Kept> kept;
  std::vector<Track> tracks;
  std::uint64_t frame = 0;
  cv::Size size;
  RecognizerStats stats;

  // Worker: one job slot, one result list, guarded by `mutex`.
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::optional<Job> job;
  std::optional<std::vector<trackerdata::TrackerData>> pending_load;  // to build on the worker
  std::string pending_vocabulary;                                     // its vocabulary file
  // The last vocabulary file read (or failed), used on the worker or inline only.
  std::string vocabulary_path;
  std::shared_ptr<const PackVocabulary> vocabulary;
  bool vocabulary_warned = false;
  std::uint64_t load_generation = 0;          // bumped by every load
  std::shared_ptr<const PictureIndex> built;  // finished by the worker
  std::uint64_t built_generation = 0;
  bool building = false;
  bool running_job = false;
  bool stop = false;
  std::vector<Result> results;
  std::deque<Kept> recent;  // the loop's newest frames, for the worker to follow finds over
  std::thread worker;

  void work() {
    YieldToTheLoop();
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stop || job.has_value() || pending_load.has_value(); });
      if (stop) return;
      if (pending_load) {
        std::vector<trackerdata::TrackerData> pictures = std::move(*pending_load);
        pending_load.reset();
        const std::string vocabulary_file = pending_vocabulary;
        const std::uint64_t generation = load_generation;
        building = true;
        lock.unlock();
        std::shared_ptr<const PictureIndex> index_built;
        try {
          index_built = build_index(pictures, vocabulary_file);
        } catch (...) {
          index_built = BuildPictureIndex({});  // nothing recognisable rather than a dead worker
        }
        lock.lock();
        building = false;
        if (generation == load_generation) {
          built = std::move(index_built);
          built_generation = generation;
        }
        idle.notify_all();
        continue;
      }
      Job j = std::move(*job);
      job.reset();
      running_job = true;
      lock.unlock();
      Result r;
      try {
        r = Detect(*j.index, j.gray, j.frame, options.detector, true);
        r.index = j.index;
        // Follow the finds over the frames that came in meanwhile; a few rounds, since more
        // arrive while it runs.
        for (int round = 0; round < 3; ++round) {
          std::vector<Kept> newer;
          lock.lock();
          for (const Kept& k : recent) {
            if (k.id > r.upto) newer.push_back(k);
          }
          lock.unlock();
          if (newer.empty()) break;
          for (const Kept& k : newer) {
            for (auto& t : r.tracks) {
              if (t && !Step(*j.index, *t, k.gray)) t.reset();
            }
            r.upto = k.id;
          }
        }
      } catch (...) {
        r = Result{j.frame,
                   j.index,
                   {},
                   {},
                   j.frame};  // a failed detection finds nothing; the next frame tries again
      }
      lock.lock();
      results.push_back(std::move(r));
      running_job = false;
      idle.notify_all();
    }
  }

  // The index of `pictures`, with the vocabulary file's tree where it covers them.
  std::shared_ptr<const PictureIndex> build_index(const std::vector<trackerdata::TrackerData>& pictures,
                                                  const std::string& vocabulary_file) {
    if (vocabulary_file.empty()) return BuildPictureIndex(pictures);
    if (vocabulary_file != vocabulary_path) {
      vocabulary_path = vocabulary_file;
      vocabulary.reset();
      vocabulary_warned = false;
      try {
        vocabulary = ReadPackVocabulary(vocabulary_file);
      } catch (const VocabularyError& e) {
        engine::log_error(std::string("Tracker: ") + e.what() +
                          "; the search tree is trained at load instead");
        vocabulary_warned = true;
      }
    }
    auto built_index = BuildPictureIndex(pictures, vocabulary.get());
    if (vocabulary && !UsesPackVocabulary(*built_index) && built_index->searchable && !vocabulary_warned) {
      engine::log_warning(
          "Tracker: the pack vocabulary '" + vocabulary_file +
          "' does not cover the loaded tracker data; the search tree is trained at load instead");
      vocabulary_warned = true;
    }
    return built_index;
  }

  // Forgets tracks, kept frames and finished detections; a detection still running is
  // dropped when it arrives, since its frame is no longer kept. Takes the lock.
  void forget() {
    std::lock_guard lock(mutex);
    results.clear();
    job.reset();
    recent.clear();
    tracks.clear();
    kept.clear();
  }

  const Kept* find_kept(std::uint64_t id) const {
    for (const Kept& k : kept) {
      if (k.id == id) return &k;
    }
    return nullptr;
  }

  // Takes a detection made in frame `r.frame`, followed up to `r.upto`, into the current frame.
  void merge(Result r) {
    if (r.index != index) return;  // made before a load
    ++stats.detections;
    if (!find_kept(r.frame) || !find_kept(r.upto)) return;  // the frames it needs are gone
    if (r.frame != frame) ++stats.merged;
    for (auto& carried : r.tracks) {
      if (!carried) continue;
      Track& t = *carried;
      auto old = std::find_if(tracks.begin(), tracks.end(), [&](const Track& o) { return o.id == t.id; });
      if (old == tracks.end() && static_cast<int>(tracks.size()) >= options.max_tracked) continue;
      t.since = frame;
      if (old != tracks.end()) {
        // Already followed: the detection's keyframe ends any drift, and the tracker's own
        // view of the current frame stays the prediction.
        if (r.upto != frame) t.homography = old->homography;
        *old = std::move(t);
        continue;
      }
      // New: the frames the worker had not seen yet, at most a frame or two.
      bool ok = true;
      for (const Kept& k : kept) {
        if (k.id > r.upto && !(ok = Step(*index, t, k.gray))) break;
      }
      if (ok) tracks.push_back(std::move(t));
    }
    // A tracked picture that this detection should have seen, and did not.
    const auto& seen = r.seen;
    std::erase_if(tracks, [&](Track& t) {
      if (t.since > r.frame || std::find(seen.begin(), seen.end(), t.id) != seen.end()) return false;
      if (t.since == frame) return false;
      return ++t.misses >= options.drop_after_misses;
    });
    for (Track& t : tracks) {
      if (std::find(seen.begin(), seen.end(), t.id) != seen.end()) t.misses = 0;
    }
  }
};

Recognizer::Recognizer(RecognizerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  if (!options.tracking) impl_->options.mode = DetectionMode::Inline;
  if (impl_->options.mode == DetectionMode::Background) {
    impl_->worker = std::thread([this] { impl_->work(); });
  }
}

Recognizer::~Recognizer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stop = true;
  }
  impl_->wake.notify_all();
  if (impl_->worker.joinable()) impl_->worker.join();
}

void Recognizer::load(std::shared_ptr<const PictureIndex> index) {
  impl_->forget();
  std::lock_guard lock(impl_->mutex);
  ++impl_->load_generation;
  impl_->pending_load.reset();
  impl_->built.reset();
  impl_->index = std::move(index);
}

void Recognizer::load(std::vector<trackerdata::TrackerData> pictures, const std::string& vocabulary_file) {
  if (impl_->options.mode == DetectionMode::Inline) {
    load(impl_->build_index(pictures, vocabulary_file));
    return;
  }
  impl_->forget();
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->load_generation;
    impl_->built.reset();
    impl_->index.reset();  // nothing is reported until the new pictures are in
    impl_->pending_load = std::move(pictures);
    impl_->pending_vocabulary = vocabulary_file;
  }
  impl_->wake.notify_one();
}

bool Recognizer::loaded() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->index != nullptr || (impl_->built && impl_->built_generation == impl_->load_generation);
}

void Recognizer::reset() { impl_->forget(); }

void Recognizer::wait_idle() {
  std::unique_lock lock(impl_->mutex);
  impl_->idle.wait(lock, [&] {
    return !impl_->running_job && !impl_->job.has_value() && !impl_->building &&
           !impl_->pending_load.has_value();
  });
}

RecognizerStats Recognizer::stats() const { return impl_->stats; }

std::vector<Recognition> Recognizer::process(const ImageView& view) {
  Impl& m = *impl_;
  cv::Mat gray = detail::ToGray(view);
  if (gray.size() != m.size) {
    m.forget();
    m.size = gray.size();
  }
  ++m.frame;
  ++m.stats.frames;
  std::vector<Recognition> out;
  if (!m.index) {
    std::lock_guard lock(m.mutex);
    if (m.built && m.built_generation == m.load_generation) {
      m.index = std::move(m.built);
      m.built.reset();
    }
  }
  if (!m.index) return out;

  // Follow what was tracked in the previous frame.
  if (m.options.tracking && !m.kept.empty() && m.kept.back().id + 1 == m.frame) {
    std::erase_if(m.tracks, [&](Track& t) { return !Step(*m.index, t, gray); });
  } else {
    m.tracks.clear();
  }
  m.kept.push_back(Kept{m.frame, gray});

  if (m.options.mode == DetectionMode::Inline) {
    const bool due = !m.options.tracking || m.tracks.empty() ||
                     (m.frame - 1) % static_cast<std::uint64_t>(std::max(1, m.options.inline_interval)) == 0;
    if (due) {
      Result r = Detect(*m.index, gray, m.frame, m.options.detector, m.options.tracking);
      r.index = m.index;
      if (!m.options.tracking) m.tracks.clear();
      m.merge(std::move(r));
    }
  } else {
    std::vector<Result> ready;
    bool submit = false;
    {
      std::lock_guard lock(m.mutex);
      ready.swap(m.results);
      m.recent.push_back(m.kept.back());
      while (m.recent.size() > kKeptFrames) m.recent.pop_front();
      if (!m.running_job && !m.job) {
        m.job = Job{m.frame, gray, m.index};
        submit = true;
      }
    }
    if (submit) m.wake.notify_one();
    for (Result& r : ready) m.merge(std::move(r));
  }
  while (m.kept.size() > kKeptFrames) m.kept.pop_front();

  for (const Track& t : m.tracks) {
    detail::Found f;
    f.id = t.id;
    f.homography = t.homography;
    f.inliers = static_cast<int>(t.picture_points.size());
    out.push_back(detail::MakeRecognition(*m.index, f, m.size, m.options.detector.camera));
  }
  return out;
}

}  // namespace vision
