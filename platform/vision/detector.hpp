#pragma once
// Full recognition of loaded pictures in one frame. ORB features of the frame are matched
// against every loaded picture at once through a vocabulary tree built at load time; each
// picture with enough distinctive matches is verified by a homography (RANSAC, then rounds
// of matching guided by the fit), and its thumbnail is aligned with the frame to place the
// corners to a fraction of a pixel. Costly (tens of milliseconds), so the frame loop runs
// it through `Recognizer`, off its own thread.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/trackerdata/tracker_data.hpp"
#include "platform/vision/image.hpp"
#include "platform/vision/pack_vocabulary.hpp"

namespace vision {

// Pinhole camera, no distortion, in frame pixels (a pixel's centre at whole numbers). Without a calibration the recogniser
// assumes fx = fy = frame width and the principal point at the frame's centre: about 53
// degrees of horizontal view, a typical phone or webcam.
struct CameraModel {
  float fx = 0;
  float fy = 0;
  float cx = 0;
  float cy = 0;

  static CameraModel ForFrame(int width, int height);
};

// One recognised picture.
//
// `corners` are the picture's corners (0,0), (w,0), (w,h), (0,h) in frame pixels, in that
// order. `pose` takes picture coordinates to camera coordinates, column-major (element
// [column * 4 + row]): the picture lies in the plane z = 0, centred on the origin, x to the
// right and y down its pixel axes, one unit = the picture's width; the camera looks down +z
// with x right and y down the frame.
struct Recognition {
  std::string name;
  int id = -1;  // the picture's index in the loaded set
  std::array<float, 16> pose{};
  std::array<Point2, 4> corners{};
  int inliers = 0;  // feature matches that agree on the picture's position
};

std::array<float, 16> PoseFromCorners(const std::array<Point2, 4>& corners, float picture_width,
                                      float picture_height, const CameraModel& camera);

// The loaded pictures and their search structure. Immutable once built, so one index can
// be built on a loading thread and shared by several recognisers.
class PictureIndex;

// Builds the matching structure over all pictures. Pictures with no keypoints are known by
// name and never reported. The search tree comes from `vocabulary` when it covers the
// pictures (see Covers), which takes a few milliseconds for 150 pictures; otherwise it is
// trained here, which takes about 0.45 s.
std::shared_ptr<const PictureIndex> BuildPictureIndex(const std::vector<trackerdata::TrackerData>& pictures,
                                                      const PackVocabulary* vocabulary = nullptr);
// The index's search tree came from a pack vocabulary.
bool UsesPackVocabulary(const PictureIndex& index);
std::size_t PictureCount(const PictureIndex& index);
const std::string& PictureName(const PictureIndex& index, int id);

struct DetectorOptions {
  int frame_features = 3000;
  int min_inliers = 20;
  CameraModel camera{};  // zero means CameraModel::ForFrame of each frame
};

class Detector {
 public:
  explicit Detector(DetectorOptions options = {});
  ~Detector();
  Detector(Detector&&) noexcept;
  Detector& operator=(Detector&&) noexcept;

  void load(std::shared_ptr<const PictureIndex> index);
  void load(const std::vector<trackerdata::TrackerData>& pictures) { load(BuildPictureIndex(pictures)); }

  // Throws ImageError for an empty frame; finds nothing before a load.
  std::vector<Recognition> detect(const ImageView& frame);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vision
