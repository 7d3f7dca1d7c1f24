#pragma once
// The recogniser the frame loop calls once per frame.
//
// Full detection is slow, so in the default mode it runs on a worker thread of its own:
// `process` hands the worker the newest frame whenever it is idle and picks up what it
// found in earlier frames. The worker itself carries its finds forward by optical flow over
// the frames that came in while it detected, so that the loop pays at most a frame or two
// of that when it picks them up. Between detections every found picture is tracked by
// optical flow in the loop itself, which costs a few milliseconds. Results only ever come
// out of `process`, on the caller's thread: no callback runs on the worker.
//
// All member functions are called from one thread, the frame loop's.
//
// A tracked picture is dropped when the flow loses it, or when several detections in a
// row, made while it was tracked, no longer find it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/vision/detector.hpp"

namespace vision {

enum class DetectionMode {
  Background,  // detection on the worker thread; the loop only tracks
  Inline,      // detection inside `process`, on every `inline_interval`-th frame or when
               // nothing is tracked: slower, but the results do not depend on timing
};

struct RecognizerOptions {
  DetectorOptions detector{};
  DetectionMode mode = DetectionMode::Background;
  int inline_interval = 10;
  int max_tracked = 4;
  int drop_after_misses = 4;
  bool tracking = true;  // false: every frame is detected anew (Inline only), nothing carried over
};

struct RecognizerStats {
  std::uint64_t frames = 0;
  std::uint64_t detections = 0;  // full detections finished (inline or on the worker)
  std::uint64_t merged = 0;      // of those, taken into a later frame
};

class Recognizer {
 public:
  explicit Recognizer(RecognizerOptions options = {});
  ~Recognizer();  // stops and joins the worker
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  // Replaces the loaded pictures and forgets everything tracked. Only loaded pictures are
  // ever reported. Building the index takes a few milliseconds with a pack vocabulary that
  // covers the pictures (`vocabulary_file`, read once and kept), and about 0.45 s for 150
  // pictures without one: a file that is missing, malformed or does not cover them is one
  // log line, and the tree is trained instead. With background detection the worker builds
  // the index and `process` reports nothing until it is in (see `loaded`); inline, it is
  // built here. An index built elsewhere is used at once.
  void load(std::vector<trackerdata::TrackerData> pictures, const std::string& vocabulary_file = {});
  void load(std::shared_ptr<const PictureIndex> index);
  // The pictures of the last load are in use, or will be from the next `process` on.
  bool loaded() const;

  // One frame: the pictures recognised in it. Frames must come from one camera, in order,
  // all of one size; a frame of another size starts afresh. Throws ImageError for an empty frame.
  std::vector<Recognition> process(const ImageView& frame);

  // Forgets tracked pictures and frames kept (the camera was stopped or restarted).
  void reset();

  // Blocks until the worker has finished the frame or the load it holds, if any; its results
  // are picked up by the next `process`. For tests and tools that want a reproducible sequence.
  void wait_idle();

  RecognizerStats stats() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vision
