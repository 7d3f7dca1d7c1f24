// Accuracy and speed of the picture recogniser over a synthetic test set:
//   bench_vision [--pictures 150] [--frames 600] [--min-width 0.25] [--max-width 0.6]
//                [--max-tilt 50] [--empty 0.15] [--seed 1] [--sequences 20]
// Frames are 640x480, one to three pack pictures warped by random perspectives onto the
// background photos of Debian's opencv-doc package, with blur, noise and brightness changes,
// plus frames without any picture. Detection runs on this thread alone.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "platform/vision/detector.hpp"
#include "platform/vision/frame_source.hpp"
#include "platform/vision/pack_vocabulary.hpp"
#include "tools/vision/picture_generator.hpp"
#include "platform/vision/recognizer.hpp"
#include "tools/vision/synthetic_scene.hpp"
#include "platform/vision/tracker_builder.hpp"

namespace v = vision;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> x, double p) {
  if (x.empty()) return NAN;
  std::sort(x.begin(), x.end());
  const std::size_t i =
      std::min(x.size() - 1, static_cast<std::size_t>(p * static_cast<double>(x.size() - 1) + 0.5));
  return x[i];
}

double CornerError(const std::array<v::Point2, 4>& a, const std::array<v::Point2, 4>& b) {
  double s = 0;
  for (std::size_t i = 0; i < 4; ++i) s += std::hypot(a[i].x - b[i].x, a[i].y - b[i].y);
  return s / 4;
}

double WorstCorner(const std::array<v::Point2, 4>& a, const std::array<v::Point2, 4>& b) {
  double w = 0;
  for (std::size_t i = 0; i < 4; ++i)
    w = std::max(w, static_cast<double>(std::hypot(a[i].x - b[i].x, a[i].y - b[i].y)));
  return w;
}

struct Tally {
  int truth = 0;
  int found = 0;
  double recall() const { return truth ? static_cast<double>(found) / truth : NAN; }
};

}  // namespace

int main(int argc, char** argv) {
  int pictures = 150, frames = 600, sequences = 20;
  float min_width = 0.25f, max_width = 0.6f, max_tilt = 50, empty = 0.15f;
  unsigned seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const char* val = argv[i + 1];
    if (k == "--pictures") pictures = std::atoi(val);
    else if (k == "--frames") frames = std::atoi(val);
    else if (k == "--sequences") sequences = std::atoi(val);
    else if (k == "--min-width") min_width = std::strtof(val, nullptr);
    else if (k == "--max-width") max_width = std::strtof(val, nullptr);
    else if (k == "--max-tilt") max_tilt = std::strtof(val, nullptr);
    else if (k == "--empty") empty = std::strtof(val, nullptr);
    else if (k == "--seed") seed = static_cast<unsigned>(std::atoi(val));
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }

  // One thread for OpenCV too, so the figures are those of a single core.
  cv::setNumThreads(1);

  // Pictures and their tracker data, built the way the pack build does.
  std::vector<v::Image> pics;
  std::vector<trackerdata::TrackerData> data;
  const auto t0 = Clock::now();
  for (int i = 0; i < pictures; ++i) {
    const std::string name =
        "R_Bench" + std::to_string(i) + "_" + std::to_string(i % 5) + "_" + std::to_string(i / 5 + 1);
    pics.push_back(tools::GeneratePicture(tools::PictureSeed(name)));
    data.push_back(v::BuildTrackerData(name, pics.back().view()));
  }
  const auto t1 = Clock::now();
  auto index = v::BuildPictureIndex(data);
  const auto t2 = Clock::now();
  std::size_t kp = 0, bytes = 0;
  for (const auto& d : data) {
    kp += d.keypoints.size();
    bytes += trackerdata::SerializeTrackerData(d).size();
  }
  std::printf("pictures: %d, keypoints per picture %.0f, tracker data %.1f KB per picture\n", pictures,
              static_cast<double>(kp) / pictures, static_cast<double>(bytes) / pictures / 1024);
  std::printf("build: %.1f ms per picture (generate + extract), index over all: %.1f ms\n",
              Ms(t1 - t0) / pictures, Ms(t2 - t1));

  // Loading with the pack build's vocabulary instead of training the tree: parse the file's
  // bytes, then index; the detections below use this index, as the app does.
  const auto bytes_voc = v::BuildPackVocabulary(data);
  std::vector<double> parse_ms, load_ms;
  for (int rep = 0; rep < 5; ++rep) {
    const auto a = Clock::now();
    const auto vocabulary = v::ParsePackVocabulary(bytes_voc);
    const auto b = Clock::now();
    index = v::BuildPictureIndex(data, vocabulary.get());
    const auto c = Clock::now();
    parse_ms.push_back(Ms(b - a));
    load_ms.push_back(Ms(c - b));
    if (!v::UsesPackVocabulary(*index)) {
      std::fprintf(stderr, "the pack vocabulary does not cover its own pictures\n");
      return 1;
    }
  }
  std::printf(
      "index with the pack vocabulary (%.0f KB): parse %.1f ms + index %.1f ms (median of 5), "
      "trained at load: %.1f ms\n",
      static_cast<double>(bytes_voc.size()) / 1024, Percentile(parse_ms, 0.5), Percentile(load_ms, 0.5),
      Ms(t2 - t1));

  std::vector<v::Image> backgrounds;
  for (const auto& f : v::ListFrameFiles(TAZO_OPENCV_DATA)) {
    try {
      v::Image im = v::ReadImage(f);
      if (im.width >= 320 && im.height >= 240) backgrounds.push_back(std::move(im));
    } catch (const v::ImageError&) {}
  }
  std::printf("backgrounds: %zu photos from %s\n", backgrounds.size(), TAZO_OPENCV_DATA);
  if (backgrounds.empty()) return 1;

  std::vector<const v::Image*> pic_ptrs;
  for (const auto& p : pics) pic_ptrs.push_back(&p);
  tools::SceneOptions so;
  so.min_width_fraction = min_width;
  so.max_width_fraction = max_width;
  so.max_tilt_degrees = max_tilt;
  std::mt19937 rng(seed);
  v::Detector detector;
  detector.load(index);

  int tp = 0, fp = 0, empty_frames = 0, empty_with_fp = 0;
  Tally all, low_tilt, wide, easy;
  std::map<int, Tally> by_tilt, by_width;
  std::vector<double> errors, worst, detect_ms;
  for (int n = 0; n < frames; ++n) {
    const bool none = static_cast<float>(rng() % 1000) / 1000.0f < empty;
    std::vector<int> ids;
    if (!none) {
      const int count = 1 + static_cast<int>(rng() % 3);
      while (static_cast<int>(ids.size()) < count) {
        const int id = static_cast<int>(rng() % static_cast<unsigned>(pictures));
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
      }
    }
    const tools::SceneFrame scene =
        tools::ComposeScene(pic_ptrs, ids, backgrounds[rng() % backgrounds.size()], rng, so);
    const auto s = Clock::now();
    const auto found = detector.detect(scene.frame.view());
    detect_ms.push_back(Ms(Clock::now() - s));
    if (scene.placed.empty()) ++empty_frames;
    bool frame_fp = false;
    for (const auto& r : found) {
      auto it = std::find_if(scene.placed.begin(), scene.placed.end(),
                             [&](const auto& p) { return p.picture == r.id; });
      if (it == scene.placed.end()) {
        ++fp;
        frame_fp = true;
      } else {
        ++tp;
        errors.push_back(CornerError(r.corners, it->corners));
        worst.push_back(WorstCorner(r.corners, it->corners));
      }
    }
    if (scene.placed.empty() && frame_fp) ++empty_with_fp;
    for (const auto& p : scene.placed) {
      const bool hit =
          std::any_of(found.begin(), found.end(), [&](const auto& r) { return r.id == p.picture; });
      auto add = [&](Tally& t) { ++t.truth, t.found += hit; };
      add(all);
      if (p.tilt_degrees < 30) add(low_tilt);
      if (p.width_fraction >= 0.25f) add(wide);
      if (p.tilt_degrees < 30 && p.width_fraction >= 0.25f) add(easy);
      add(by_tilt[static_cast<int>(p.tilt_degrees / 10) * 10]);
      add(by_width[static_cast<int>(p.width_fraction * 20) * 5]);
    }
  }
  std::printf("\nframes: %d (%d without a picture), medallions placed: %d\n", frames, empty_frames,
              all.truth);
  std::printf("precision: %.4f (%d true, %d false; frames without a picture reporting one: %d)\n",
              tp + fp ? static_cast<double>(tp) / (tp + fp) : NAN, tp, fp, empty_with_fp);
  std::printf("recall: all %.3f | tilt < 30: %.3f (%d) | width >= 25%%: %.3f (%d) | both: %.3f (%d)\n",
              all.recall(), low_tilt.recall(), low_tilt.truth, wide.recall(), wide.truth, easy.recall(),
              easy.truth);
  std::printf("recall by tilt:");
  for (const auto& [k, t] : by_tilt) std::printf("  %d-%d: %.3f (%d)", k, k + 10, t.recall(), t.truth);
  std::printf("\nrecall by width %%:");
  for (const auto& [k, t] : by_width) std::printf("  %d-%d: %.3f (%d)", k, k + 5, t.recall(), t.truth);
  std::printf("\ncorner error (mean of 4 corners, px): median %.2f, p95 %.2f\n", Percentile(errors, 0.5),
              Percentile(errors, 0.95));
  std::printf("worst corner error (px): median %.2f, p95 %.2f\n", Percentile(worst, 0.5),
              Percentile(worst, 0.95));
  std::printf("detection ms per frame (one thread): median %.1f, p95 %.1f\n", Percentile(detect_ms, 0.5),
              Percentile(detect_ms, 0.95));

  // Tracking: a picture gliding across a background; the loop's own cost per frame with
  // detection on the worker, and how well the reported corners follow the truth.
  std::vector<double> loop_ms, loop_plain_ms, loop_pickup_ms, track_err, track_ms;
  int seq_frames = 0, seq_reported = 0;
  for (int sq = 0; sq < sequences; ++sq) {
    const int id = static_cast<int>(rng() % static_cast<unsigned>(pictures));
    const v::Image& bg = backgrounds[rng() % backgrounds.size()];
    tools::SceneOptions one = so;
    one.max_tilt_degrees = 30;
    one.min_width_fraction = 0.3f;
    one.max_width_fraction = 0.45f;
    const auto a = tools::ComposeScene(pic_ptrs, {id}, bg, rng, one);
    if (a.placed.empty()) continue;
    // A hand-held glide: the picture drifts across the frame, turning and coming closer.
    const auto& start = a.placed[0].corners;
    v::Point2 centre{0, 0};
    for (const auto& p : start) centre = {centre.x + p.x / 4, centre.y + p.y / 4};
    const float turn = (static_cast<float>(rng() % 61) - 30.0f) * 3.14159265f / 180;
    const float grow = 1.0f + static_cast<float>(rng() % 30) / 100.0f;
    const v::Point2 target{160.0f + static_cast<float>(rng() % 320),
                           140.0f + static_cast<float>(rng() % 200)};
    v::Recognizer rec;  // background detection
    rec.load(index);
    v::RecognizerOptions tracking_only;
    tracking_only.mode = v::DetectionMode::Inline;
    tracking_only.inline_interval = 1 << 30;  // detect only when nothing is tracked
    v::Recognizer inline_rec(tracking_only);
    inline_rec.load(index);
    const int steps = 90;
    for (int f = 0; f < steps; ++f) {
      const float u = 0.5f - 0.5f * std::cos(static_cast<float>(f) / (steps - 1) * 3.14159265f);
      const float ang = turn * u, sc = 1 + (grow - 1) * u;
      const v::Point2 at{centre.x + (target.x - centre.x) * u, centre.y + (target.y - centre.y) * u};
      std::array<v::Point2, 4> c;
      for (std::size_t i = 0; i < 4; ++i) {
        const float x = (start[i].x - centre.x) * sc, y = (start[i].y - centre.y) * sc;
        c[i] = {at.x + x * std::cos(ang) - y * std::sin(ang), at.y + x * std::sin(ang) + y * std::cos(ang)};
      }
      const v::Image frame = tools::RenderAt(pics[static_cast<std::size_t>(id)], c, bg, 640, 480);
      // The same frame through a recogniser that only tracks after its first find.
      const auto before = inline_rec.stats().detections;
      const auto ts = Clock::now();
      inline_rec.process(frame.view());
      if (inline_rec.stats().detections == before) track_ms.push_back(Ms(Clock::now() - ts));
      const auto picked_before = rec.stats().detections;
      const auto s = Clock::now();
      const auto got = rec.process(frame.view());
      loop_ms.push_back(Ms(Clock::now() - s));
      (rec.stats().detections == picked_before ? loop_plain_ms : loop_pickup_ms).push_back(loop_ms.back());
      // Paced like a 30 fps camera, so the worker's share stays off this thread.
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
      ++seq_frames;
      for (const auto& r : got) {
        if (r.id == id) {
          ++seq_reported;
          track_err.push_back(CornerError(r.corners, c));
        }
      }
    }
  }
  std::printf("\ntracking: %d sequences, %d frames, picture reported in %.3f of frames\n", sequences,
              seq_frames, seq_frames ? static_cast<double>(seq_reported) / seq_frames : NAN);
  std::printf(
      "tracking ms per frame (one picture tracked, no detection in that frame): median %.2f, p95 %.2f (%zu "
      "frames)\n",
      Percentile(track_ms, 0.5), Percentile(track_ms, 0.95), track_ms.size());
  std::printf(
      "frame loop ms per frame (tracking + pick-up, detection on the worker): median %.2f, p95 %.2f, p99 "
      "%.2f, max %.2f\n",
      Percentile(loop_ms, 0.5), Percentile(loop_ms, 0.95), Percentile(loop_ms, 0.99),
      Percentile(loop_ms, 1.0));
  std::printf(
      "  of which frames picking up a detection: median %.2f, p95 %.2f, p99 %.2f (%zu frames); others: "
      "median %.2f, p95 %.2f\n",
      Percentile(loop_pickup_ms, 0.5), Percentile(loop_pickup_ms, 0.95), Percentile(loop_pickup_ms, 0.99),
      loop_pickup_ms.size(), Percentile(loop_plain_ms, 0.5), Percentile(loop_plain_ms, 0.95));
  std::printf("tracked corner error (px): median %.2f, p95 %.2f\n", Percentile(track_err, 0.5),
              Percentile(track_err, 0.95));
  return 0;
}
