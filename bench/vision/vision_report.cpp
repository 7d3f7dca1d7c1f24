// Accuracy and speed of the picture recogniser over two synthetic test sets:
//   bench_vision [--pictures 150] [--frames 1000] [--old-frames 600] [--empty-frames 500]
//                [--sequences 20] [--seed 1] [--dump DIR]
// Frames are 640x480 on the background photos of Debian's opencv-doc package.
//  - the hand-held set (--frames): printed cards seen by the camera model the recogniser
//    assumes, 15-60 % of the frame width, tilt to 55 degrees over the solid angle, motion
//    blur in a third of the frames, low light in a quarter, JPEG 35-95; one or two cards a
//    frame; then --empty-frames frames of the same kind without any card;
//  - the old set (--old-frames), kept for comparison: one to three pictures scaled to
//    25-60 % of the width, tilt to 50 degrees by angle, mild blur and noise, 15 % empty frames.
// Detection runs on this thread alone; pin the process to one core (taskset -c N) for timings.
// --dump writes the first 40 hand-held frames there as PNG, the truth in their names.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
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
#include "platform/vision/recognizer.hpp"
#include "platform/vision/tracker_builder.hpp"
#include "tools/vision/picture_generator.hpp"
#include "tools/vision/synthetic_scene.hpp"

namespace v = vision;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// This thread's processor time in ms: on a shared machine, what the work cost, without the
// time other processes held the core.
double CpuMs() {
#ifdef __EMSCRIPTEN__
  // The browser build has no clock of a thread's own (it reads 0): the wall clock instead,
  // which counts against that build when the machine is busy.
  return Ms(Clock::now().time_since_epoch());
#else
  // The thread clock counts only the calling thread, so work done by a Recognizer's worker does
  // not show up in these figures. Seconds and nanoseconds both become ms: 2 s and 500000 ns give
  // 2000.5.
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
#endif
}

// Takes the samples by value, so sorting leaves the caller's vector in recording order. An empty
// sample gives NaN, which the tables print as it is rather than as a misleading 0.
double Percentile(std::vector<double> x, double p) {
  if (x.empty()) return NAN;
  std::sort(x.begin(), x.end());
  // Nearest rank, rounded half up, with no interpolation: 5 samples at p 0.5 give 0.5 * 4 + 0.5 =
  // 2.5, so index 2, the middle one; 4 samples give index 2, the upper of the two middle ones. At
  // p 1.0 the result is the maximum.
  const std::size_t i =
      std::min(x.size() - 1, static_cast<std::size_t>(p * static_cast<double>(x.size() - 1) + 0.5));
  return x[i];
}

// Mean distance in pixels, pairing corner i with corner i. Both quads must list their corners in
// the same order: the right outline started from another corner scores as a large error.
double CornerError(const std::array<v::Point2, 4>& a, const std::array<v::Point2, 4>& b) {
  double s = 0;
  for (std::size_t i = 0; i < 4; ++i) s += std::hypot(a[i].x - b[i].x, a[i].y - b[i].y);
  return s / 4;
}

// The same pairing as CornerError, but keeps the largest distance, so one bad corner is not
// averaged away: distances 0, 0, 0 and 4 give 4 here and 1 there.
double WorstCorner(const std::array<v::Point2, 4>& a, const std::array<v::Point2, 4>& b) {
  double w = 0;
  for (std::size_t i = 0; i < 4; ++i)
    w = std::max(w, static_cast<double>(std::hypot(a[i].x - b[i].x, a[i].y - b[i].y)));
  return w;
}

struct Tally {
  int truth = 0;
  int found = 0;
  // Without any truth the ratio has no meaning and comes out as NaN; Cell tests for that case
  // first and prints a dash.
  double recall() const { return truth ? static_cast<double>(found) / truth : NAN; }
};

// One test set's figures.
struct SetReport {
  int frames = 0;
  int empty_frames = 0;
  // Counts frames, not reports: two false reports in one empty frame add 2 to fp but only 1 here.
  int empty_with_fp = 0;
  int tp = 0;
  int fp = 0;
  // An entry appears only once a placed picture has matched its row, so a missing label means no
  // samples, not zero recall.
  std::map<std::string, Tally> recall;  // by row label
  // errors and worst gain one value per correct report, the two time vectors one per frame, so
  // their lengths differ and must not be paired by index.
  std::vector<double> errors, worst, detect_ms, detect_cpu_ms;
};

// The rows of the recall table, in print order, and which pictures each counts.
struct Row {
  // Also the key into SetReport::recall and the text that aim_of compares, so a renamed label
  // silently loses its aim unless aim_of changes too.
  const char* label;
  std::function<bool(const tools::PlacedPicture&, const tools::FrameConditions&)> in;
};

const std::vector<Row>& Rows() {
  using P = const tools::PlacedPicture&;
  using C = const tools::FrameConditions&;
  // The rows overlap on purpose: a card at tilt 20 and width 0.30 counts in "all", in "tilt < 30,
  // width >= 25%", in "tilt 15-30" and in "width 25-35%", besides the rows for its frame's
  // conditions. Bands include their lower bound and exclude the upper one, so no card falls in two
  // tilt bands. The outermost bands are open: "tilt 45-55" takes everything from 45 up and "width
  // 15-20%" everything below 0.20.
  static const std::vector<Row> rows{
      {"all", [](P, C) { return true; }},
      {"tilt < 30, width >= 25%", [](P p, C) { return p.tilt_degrees < 30 && p.width_fraction >= 0.25f; }},
      {"tilt 0-15", [](P p, C) { return p.tilt_degrees < 15; }},
      {"tilt 15-30", [](P p, C) { return p.tilt_degrees >= 15 && p.tilt_degrees < 30; }},
      {"tilt 30-45", [](P p, C) { return p.tilt_degrees >= 30 && p.tilt_degrees < 45; }},
      {"tilt 45-55", [](P p, C) { return p.tilt_degrees >= 45; }},
      {"width 15-20%", [](P p, C) { return p.width_fraction < 0.20f; }},
      {"width 20-25%", [](P p, C) { return p.width_fraction >= 0.20f && p.width_fraction < 0.25f; }},
      {"width 25-35%", [](P p, C) { return p.width_fraction >= 0.25f && p.width_fraction < 0.35f; }},
      {"width 35-45%", [](P p, C) { return p.width_fraction >= 0.35f && p.width_fraction < 0.45f; }},
      {"width 45-60%", [](P p, C) { return p.width_fraction >= 0.45f; }},
      {"sharp, good light", [](P, C c) { return c.motion_blur == 0 && c.low_light_gain >= 1; }},
      {"motion blur 3-7 px", [](P, C c) { return c.motion_blur > 0 && c.motion_blur < 7; }},
      {"motion blur >= 7 px", [](P, C c) { return c.motion_blur >= 7; }},
      {"low light", [](P, C c) { return c.low_light_gain < 1; }},
      {"low light, sharp", [](P, C c) { return c.low_light_gain < 1 && c.motion_blur == 0; }},
      {"JPEG quality < 60", [](P, C c) { return c.jpeg_quality > 0 && c.jpeg_quality < 60; }},
  };
  return rows;
}

// Makes two passes over one frame: the reports are checked against the truth for precision and
// corner error, then the truth against the reports for recall.
void Score(SetReport& rep, const tools::SceneFrame& scene, const std::vector<v::Recognition>& found) {
  ++rep.frames;
  if (scene.placed.empty()) ++rep.empty_frames;
  bool frame_fp = false;
  for (const auto& r : found) {
    // A report is right when its id was placed in the frame; position plays no part. A right id at
    // the wrong place is still a true positive and shows only in the corner errors.
    auto it = std::find_if(scene.placed.begin(), scene.placed.end(),
                           [&](const auto& p) { return p.picture == r.id; });
    if (it == scene.placed.end()) {
      ++rep.fp;
      frame_fp = true;
    } else {
      ++rep.tp;
      rep.errors.push_back(CornerError(r.corners, it->corners));
      rep.worst.push_back(WorstCorner(r.corners, it->corners));
    }
  }
  // In a frame without pictures each report is false, so one flag for the frame is enough.
  if (scene.placed.empty() && frame_fp) ++rep.empty_with_fp;
  for (const auto& p : scene.placed) {
    const bool hit =
        std::any_of(found.begin(), found.end(), [&](const auto& r) { return r.id == p.picture; });
    for (const Row& row : Rows()) {
      // The conditions belong to the whole frame, so two cards in one blurred frame both count in
      // the blur row, while tilt and width are judged card by card.
      if (!row.in(p, scene.conditions)) continue;
      Tally& t = rep.recall[row.label];
      ++t.truth;
      t.found += hit;
    }
  }
}

// Keeps two cases apart: a set that was not run (null) leaves the cell blank, while a set that ran
// without a picture for this row shows a dash. Otherwise recall and sample size, so 45 of 50 found
// prints "0.900 (50)".
std::string Cell(const SetReport* rep, const char* label) {
  if (!rep) return "";
  // Uses find because operator[] would insert a missing label and does not work on a const map.
  auto it = rep->recall.find(label);
  if (it == rep->recall.end() || it->second.truth == 0) return "-";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.3f (%d)", it->second.recall(), it->second.truth);
  return buf;
}

void PrintRow(const char* label, const std::string& a, const std::string& b, const char* aim = "") {
  std::printf("  %-44s %-16s %-18s %s\n", label, a.c_str(), b.c_str(), aim);
}

// The format must consume exactly one double; text beyond 47 characters is cut off.
std::string Fmt(const char* format, double x) {
  char buf[48];
  std::snprintf(buf, sizeof buf, format, x);
  return buf;
}

}  // namespace

constexpr const char* kUsage =
    "bench_vision [--pictures 150] [--frames 1000] [--old-frames 600] [--empty-frames 500]\n"
    "             [--sequences 20] [--seed 1] [--dump DIR]\n"
    "Recall by tilt, width and condition, precision, corner error and time per frame of the\n"
    "recogniser with --pictures loaded, on a hand-held set (--frames, then --empty-frames\n"
    "without a card) and the first, kinder set (--old-frames); then --sequences tracked glides\n"
    "and the frame loop's cost. Pin it to one core for timings: taskset -c N bench_vision.\n";

int main(int argc, char** argv) {
  int pictures = 150, frames = 1000, old_frames = 600, empty_frames = 500, sequences = 20;
  unsigned seed = 1;
  std::string dump;
  // Help is looked for in a pass of its own because the loop below reads options in pairs and
  // would take a lone --help for an option still waiting for its value.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf("%s", kUsage);
      return 0;
    }
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const char* val = argv[i + 1];
    // At least one picture is needed, since the count is later a divisor and the modulus of the
    // random draws. Text that is not a number reads as 0 and so becomes 1.
    if (k == "--pictures") pictures = std::clamp(std::atoi(val), 1, 10000);
    else if (k == "--frames") frames = std::max(0, std::atoi(val));
    else if (k == "--old-frames") old_frames = std::max(0, std::atoi(val));
    else if (k == "--empty-frames") empty_frames = std::max(0, std::atoi(val));
    else if (k == "--sequences") sequences = std::max(0, std::atoi(val));
    else if (k == "--seed") seed = static_cast<unsigned>(std::atoi(val));
    else if (k == "--dump") dump = val;
    else {
      std::fprintf(stderr, "unknown option %s\n%s", k.c_str(), kUsage);
      return 2;
    }
  }

  // One thread for OpenCV too, so the figures are those of a single core.
  cv::setNumThreads(1);

  // Pictures and their tracker data, built the way the pack build does.
  std::vector<v::Image> pics;
  // Runs parallel to pics: entry i of both describes picture i. The index is built from this order
  // and the scenes from that of pics, and Score compares the resulting ids directly.
  std::vector<trackerdata::TrackerData> data;
  const auto t0 = Clock::now();
  for (int i = 0; i < pictures; ++i) {
    // For i = 7 this gives "R_Bench7_2_2". The picture is generated from a seed taken from the
    // name, so --seed changes the scenes but not the pictures.
    const std::string name =
        "R_Bench" + std::to_string(i) + "_" + std::to_string(i % 5) + "_" + std::to_string(i / 5 + 1);
    pics.push_back(tools::GeneratePicture(tools::PictureSeed(name)));
    data.push_back(v::BuildTrackerData(name, pics.back().view()));
  }
  const auto t1 = Clock::now();
  // Built without a vocabulary, to time the case where the tree is trained at load. The loading
  // loop below replaces this index before any detection runs.
  auto index = v::BuildPictureIndex(data);
  const auto t2 = Clock::now();
  std::size_t kp = 0;
  std::vector<std::vector<std::byte>> files;
  for (const auto& d : data) {
    kp += d.keypoints.size();
    files.push_back(trackerdata::SerializeTrackerData(d));
  }
  std::size_t bytes = 0;
  for (const auto& f : files) bytes += f.size();
  std::printf("pictures: %d, keypoints per picture %.0f, tracker data %.1f KB per picture\n", pictures,
              static_cast<double>(kp) / pictures, static_cast<double>(bytes) / pictures / 1024);
  std::printf("build: %.1f ms per picture (generate + extract), index over all: %.1f ms\n",
              Ms(t1 - t0) / pictures, Ms(t2 - t1));

  // Loading as the app does: the tracker data files' bytes parsed, the pack build's
  // vocabulary parsed, and the index built with its tree; the detections below use it.
  const auto bytes_voc = v::BuildPackVocabulary(data);
  std::vector<double> parse_ms, voc_ms, load_ms, total_ms;
  // Each round times the three stages and their total. The medians are taken separately for each,
  // so the printed parts need not add up exactly to the printed total.
  for (int rep = 0; rep < 5; ++rep) {
    const auto a = Clock::now();
    std::vector<trackerdata::TrackerData> parsed;
    for (const auto& f : files) parsed.push_back(trackerdata::ParseTrackerData(f));
    const auto b = Clock::now();
    const auto vocabulary = v::ParsePackVocabulary(bytes_voc);
    const auto c = Clock::now();
    // Overwritten every round; the index of the last round is the one the detector and both
    // recognisers load.
    index = v::BuildPictureIndex(parsed, vocabulary.get());
    const auto d = Clock::now();
    parse_ms.push_back(Ms(b - a));
    voc_ms.push_back(Ms(c - b));
    load_ms.push_back(Ms(d - c));
    total_ms.push_back(Ms(d - a));
    // The load time is meant to be that of the pack vocabulary, so the run stops if the index did
    // not use it, rather than print the time of another path.
    if (!v::UsesPackVocabulary(*index)) {
      std::fprintf(stderr, "the pack vocabulary does not cover its own pictures\n");
      return 1;
    }
  }
  std::printf(
      "loading %d pictures (median of 5): %.1f ms = tracker data %.1f ms + vocabulary (%.0f KB) %.1f ms + "
      "index %.1f ms; training the tree at load instead: %.1f ms\n",
      pictures, Percentile(total_ms, 0.5), Percentile(parse_ms, 0.5),
      static_cast<double>(bytes_voc.size()) / 1024, Percentile(voc_ms, 0.5), Percentile(load_ms, 0.5),
      Ms(t2 - t1));

  std::vector<v::Image> backgrounds;
  for (const auto& f : v::ListFrameFiles(TAZO_OPENCV_DATA)) {
    // A file that cannot be read as an image is skipped, and photos under half the frame size in
    // either direction are left out.
    try {
      v::Image im = v::ReadImage(f);
      if (im.width >= 320 && im.height >= 240) backgrounds.push_back(std::move(im));
    } catch (const v::ImageError&) {}
  }
  std::printf("backgrounds: %zu photos from %s\n", backgrounds.size(), TAZO_OPENCV_DATA);
  // The scenes draw a background with a modulus of this count, so it must not be zero.
  if (backgrounds.empty()) return 1;

  std::vector<const v::Image*> pic_ptrs;
  // These point into pics, so pics must not grow from here on: a reallocation would leave them
  // dangling.
  for (const auto& p : pics) pic_ptrs.push_back(&p);
  v::Detector detector;
  detector.load(index);
  // Runs and times one frame. The processor clock is read inside the wall clock interval, and
  // scoring comes after both have stopped, so it is not charged to detection.
  auto detect = [&](SetReport& rep, const tools::SceneFrame& scene) {
    const auto s = Clock::now();
    const double c = CpuMs();
    const auto found = detector.detect(scene.frame.view());
    rep.detect_cpu_ms.push_back(CpuMs() - c);
    rep.detect_ms.push_back(Ms(Clock::now() - s));
    Score(rep, scene, found);
  };
  // Draws distinct picture ids by redrawing duplicates. Score relies on this, as it looks a card
  // up by id alone.
  auto pick = [&](std::mt19937& rng, int count) {
    std::vector<int> ids;
    while (static_cast<int>(ids.size()) < count) {
      const int id = static_cast<int>(rng() % static_cast<unsigned>(pictures));
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
  };

  // The old set, as the first bench drew it.
  SetReport old_set;
  {
    tools::SceneOptions so;
    so.min_width_fraction = 0.25f;
    so.max_width_fraction = 0.6f;
    so.max_tilt_degrees = 50;
    // One generator feeds every draw of this set, so a seed repeats it exactly; adding or
    // reordering a draw changes all the scenes after it.
    std::mt19937 rng(seed);
    for (int n = 0; n < old_frames; ++n) {
      // Draws of 0 to 149 out of 1000 make an empty frame, which is 15 %.
      const bool none = static_cast<float>(rng() % 1000) / 1000.0f < 0.15f;
      const auto ids = none ? std::vector<int>{} : pick(rng, 1 + static_cast<int>(rng() % 3));
      const tools::SceneFrame scene =
          tools::ComposeScene(pic_ptrs, ids, backgrounds[rng() % backgrounds.size()], rng, so);
      detect(old_set, scene);
    }
  }
  // The hand-held set, then its frames without a card.
  SetReport hand, hand_empty;
  const tools::SceneOptions held = tools::HandHeldScene();
  {
    // A stream of its own, so the number of old frames does not shift this set. The empty frames
    // below continue the same stream, so --frames does change which ones are drawn.
    std::mt19937 rng(seed + 7919);
    if (!dump.empty()) std::filesystem::create_directories(dump);
    for (int n = 0; n < frames; ++n) {
      const auto ids = pick(rng, rng() % 3 == 0 ? 2 : 1);
      const tools::SceneFrame scene =
          tools::ComposeScene(pic_ptrs, ids, backgrounds[rng() % backgrounds.size()], rng, held);
      detect(hand, scene);
      if (!dump.empty() && n < 40) {
        char name[160];
        // The name describes the first card only, even when the frame holds two; a scene in which
        // nothing was placed falls back to a default entry.
        const auto& p = scene.placed.empty() ? tools::PlacedPicture{} : scene.placed[0];
        // Starts with a slash because it is appended straight to the directory: frame 7 could
        // become "/007-tilt23-width35-blur0-gain1.00-q80.png".
        std::snprintf(name, sizeof name, "/%03d-tilt%02.0f-width%02.0f-blur%.0f-gain%.2f-q%d.png", n,
                      static_cast<double>(p.tilt_degrees), static_cast<double>(p.width_fraction * 100),
                      static_cast<double>(scene.conditions.motion_blur),
                      static_cast<double>(scene.conditions.low_light_gain), scene.conditions.jpeg_quality);
        v::WriteImage(dump + name, scene.frame.view());
      }
    }
    for (int n = 0; n < empty_frames; ++n) {
      const tools::SceneFrame scene =
          tools::ComposeScene(pic_ptrs, {}, backgrounds[rng() % backgrounds.size()], rng, held);
      // Kept in a report of its own, so the hand-held times and precision come from the frames
      // meant to hold cards.
      detect(hand_empty, scene);
    }
  }

  // A null report stands for a set that was not run and leaves its column blank in Cell, precision
  // and pct.
  const SetReport* olds = old_frames ? &old_set : nullptr;
  const SetReport* helds = frames ? &hand : nullptr;
  std::printf("\n  %-44s %-16s %-18s %s\n", "recall (medallions)", "old set", "hand-held set", "aim");
  auto aim_of = [](const std::string& label) -> const char* {
    if (label == "all") return ">= 0.80";
    if (label == "tilt < 30, width >= 25%") return ">= 0.95";
    if (label == "tilt 30-45") return ">= 0.80";
    if (label == "tilt 45-55") return ">= 0.60";
    if (label == "low light") return ">= 0.75";
    if (label == "motion blur >= 7 px") return ">= 0.70";
    return "";
  };
  for (const Row& row : Rows())
    PrintRow(row.label, Cell(olds, row.label), Cell(helds, row.label), aim_of(row.label));
  auto precision = [](const SetReport* r) {
    if (!r) return std::string();
    char buf[64];
    // The share of reports that were right: 998 right and 2 false give 0.9980. With no reports at
    // all it is NaN.
    std::snprintf(buf, sizeof buf, "%.4f (%d false)",
                  r->tp + r->fp ? static_cast<double>(r->tp) / (r->tp + r->fp) : NAN, r->fp);
    return std::string(buf);
  };
  std::printf("\n");
  PrintRow("precision", precision(olds), precision(helds), ">= 0.998");
  PrintRow("frames", olds ? std::to_string(olds->frames) : "", helds ? std::to_string(helds->frames) : "");
  PrintRow("frames without a medallion: reporting one",
           olds ? std::to_string(olds->empty_with_fp) + " of " + std::to_string(olds->empty_frames) : "",
           std::to_string(hand_empty.empty_with_fp) + " of " + std::to_string(hand_empty.frames) + " (" +
               std::to_string(hand_empty.fp) + " reports)",
           "none");
  // Takes the field as a member pointer, so one helper serves all the sample vectors of a report.
  auto pct = [](const SetReport* r, const std::vector<double> SetReport::*field, double p) {
    return r ? Fmt("%.2f", Percentile(r->*field, p)) : std::string();
  };
  PrintRow("corner error px (mean of 4): median", pct(olds, &SetReport::errors, 0.5),
           pct(helds, &SetReport::errors, 0.5), "< 1");
  PrintRow("  p95", pct(olds, &SetReport::errors, 0.95), pct(helds, &SetReport::errors, 0.95));
  PrintRow("worst corner px: median", pct(olds, &SetReport::worst, 0.5), pct(helds, &SetReport::worst, 0.5));
  PrintRow("  p95", pct(olds, &SetReport::worst, 0.95), pct(helds, &SetReport::worst, 0.95));
  PrintRow("detection ms per frame, processor: median", pct(olds, &SetReport::detect_cpu_ms, 0.5),
           pct(helds, &SetReport::detect_cpu_ms, 0.5), "< 12");
  PrintRow("  p95", pct(olds, &SetReport::detect_cpu_ms, 0.95), pct(helds, &SetReport::detect_cpu_ms, 0.95),
           "< 25");
  PrintRow("  frames without a medallion: median", "",
           Fmt("%.2f", Percentile(hand_empty.detect_cpu_ms, 0.5)));
  PrintRow("detection ms per frame, wall clock: median", pct(olds, &SetReport::detect_ms, 0.5),
           pct(helds, &SetReport::detect_ms, 0.5));
  PrintRow("  p95", pct(olds, &SetReport::detect_ms, 0.95), pct(helds, &SetReport::detect_ms, 0.95));
  // One line for scripts (scripts/bench-wasm-vision.sh): the hand-held set, or the old one.
  const SetReport& timed = frames ? hand : old_set;
  std::printf("\nfull recognition ms per frame (processor time, one thread): median %.1f, p95 %.1f\n",
              Percentile(timed.detect_cpu_ms, 0.5), Percentile(timed.detect_cpu_ms, 0.95));

  // Tracking: a picture gliding across a background; the loop's own cost per frame with
  // detection on the worker, and how well the reported corners follow the truth.
  std::mt19937 rng(seed + 104729);
  // loop_ms holds every frame of the threaded loop; loop_plain_ms and loop_pickup_ms split the
  // same values by whether the detection count rose during the call.
  std::vector<double> loop_ms, loop_cpu_ms, loop_plain_ms, loop_pickup_ms, track_err, track_ms;
  int seq_frames = 0, seq_reported = 0;
  for (int sq = 0; sq < sequences; ++sq) {
    const int id = static_cast<int>(rng() % static_cast<unsigned>(pictures));
    const v::Image& bg = backgrounds[rng() % backgrounds.size()];
    tools::SceneOptions one;
    one.max_tilt_degrees = 30;
    one.min_width_fraction = 0.3f;
    one.max_width_fraction = 0.45f;
    const auto a = tools::ComposeScene(pic_ptrs, {id}, bg, rng, one);
    // The composer may place nothing, and without corners there is no start for the glide.
    if (a.placed.empty()) continue;
    // A hand-held glide: the picture drifts across the frame, turning and coming closer.
    const auto& start = a.placed[0].corners;
    v::Point2 centre{0, 0};
    for (const auto& p : start) centre = {centre.x + p.x / 4, centre.y + p.y / 4};
    // A whole number of degrees from -30 to 30, in radians; the growth below runs from 1.00 to
    // 1.29.
    const float turn = (static_cast<float>(rng() % 61) - 30.0f) * 3.14159265f / 180;
    const float grow = 1.0f + static_cast<float>(rng() % 30) / 100.0f;
    // x from 160 to 479 and y from 140 to 339 keep the card's centre well inside the 640x480
    // frame.
    const v::Point2 target{160.0f + static_cast<float>(rng() % 320),
                           140.0f + static_cast<float>(rng() % 200)};
    // Both recognisers are new for each sequence, so no track from the previous card carries over.
    v::Recognizer rec;  // background detection
    rec.load(index);
    v::RecognizerOptions tracking_only;
    tracking_only.mode = v::DetectionMode::Inline;
    tracking_only.inline_interval = 1 << 30;  // detect only when nothing is tracked
    v::Recognizer inline_rec(tracking_only);
    inline_rec.load(index);
    const int steps = 90;
    for (int f = 0; f < steps; ++f) {
      // Eases from 0 at the first step to exactly 1 at the last, slow at both ends and fastest in
      // the middle, so the card speeds up and slows down instead of jerking.
      const float u = 0.5f - 0.5f * std::cos(static_cast<float>(f) / (steps - 1) * 3.14159265f);
      const float ang = turn * u, sc = 1 + (grow - 1) * u;
      const v::Point2 at{centre.x + (target.x - centre.x) * u, centre.y + (target.y - centre.y) * u};
      std::array<v::Point2, 4> c;
      for (std::size_t i = 0; i < 4; ++i) {
        const float x = (start[i].x - centre.x) * sc, y = (start[i].y - centre.y) * sc;
        // Each corner is scaled and turned about the starting centre, then moved to the current
        // one. The frame is rendered from these corners, which makes them the exact truth for the
        // error below.
        c[i] = {at.x + x * std::cos(ang) - y * std::sin(ang), at.y + x * std::sin(ang) + y * std::cos(ang)};
      }
      const v::Image frame = tools::RenderAt(pics[static_cast<std::size_t>(id)], c, bg, 640, 480);
      // The same frame through a recogniser that only tracks after its first find.
      const auto before = inline_rec.stats().detections;
      const auto ts = Clock::now();
      inline_rec.process(frame.view());
      // An unchanged count means the frame was handled by tracking alone; frames that ran the
      // inline detector, such as the first, stay out of the sample.
      if (inline_rec.stats().detections == before) track_ms.push_back(Ms(Clock::now() - ts));
      const auto picked_before = rec.stats().detections;
      const auto s = Clock::now();
      const double cs = CpuMs();
      const auto got = rec.process(frame.view());
      loop_cpu_ms.push_back(CpuMs() - cs);
      loop_ms.push_back(Ms(Clock::now() - s));
      (rec.stats().detections == picked_before ? loop_plain_ms : loop_pickup_ms).push_back(loop_ms.back());
      // Paced like a 30 fps camera, so the worker's share stays off this thread.
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
      ++seq_frames;
      for (const auto& r : got) {
        // Only the card on show counts. Frames before the first detection has been picked up lower
        // the reported share, so that figure includes the time to find the card.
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
  // The percentile at 1.0 is the slowest frame.
  std::printf(
      "frame loop ms per frame (tracking + pick-up, detection on the worker): median %.2f, p95 %.2f, p99 "
      "%.2f, max %.2f; processor time: median %.2f, p95 %.2f (aim: p95 < 4)\n",
      Percentile(loop_ms, 0.5), Percentile(loop_ms, 0.95), Percentile(loop_ms, 0.99),
      Percentile(loop_ms, 1.0), Percentile(loop_cpu_ms, 0.5), Percentile(loop_cpu_ms, 0.95));
  std::printf(
      "  of which frames picking up a detection: median %.2f, p95 %.2f, p99 %.2f (%zu frames); others: "
      "median %.2f, p95 %.2f\n",
      Percentile(loop_pickup_ms, 0.5), Percentile(loop_pickup_ms, 0.95), Percentile(loop_pickup_ms, 0.99),
      loop_pickup_ms.size(), Percentile(loop_plain_ms, 0.5), Percentile(loop_plain_ms, 0.95));
  std::printf("tracked corner error (px): median %.2f, p95 %.2f\n", Percentile(track_err, 0.5),
              Percentile(track_err, 0.95));
  // The aims are printed for the reader and do not affect the exit code: missing one still returns
  // 0.
  return 0;
}
