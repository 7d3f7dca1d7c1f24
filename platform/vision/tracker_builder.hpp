#pragma once
// Tracker data from a picture: the features the recogniser matches frames against.
#include <string>

#include "platform/trackerdata/tracker_data.hpp"
#include "platform/vision/image.hpp"

namespace vision {

struct BuildOptions {
  // Keypoint budgets: the picture seen square on, at the working size and eight ORB levels
  // below it; the picture shrunk to 128 and to 96 pixels, the sizes of a medallion far from
  // the camera, which the picture's own pyramid gives few keypoints; and each of ten tilted
  // views (35 and 55 degrees), of which the keypoints that repeat one kept already are
  // dropped (about half). 0 leaves a part out.
  int max_keypoints = 1200;
  int small_keypoints = 600;
  int smaller_keypoints = 200;
  int view_keypoints = 400;
  // The picture is scaled so that its longer side is this many pixels before extraction;
  // keypoints are stored in the picture's own pixel coordinates.
  int working_side = 480;
  // Longer side of the grey thumbnail kept for precise alignment; 0 keeps none.
  int thumbnail_side = 160;
};

// Throws ImageError for an empty picture. A picture without texture gives zero keypoints,
// which is a valid, "name only" result.
trackerdata::TrackerData BuildTrackerData(const std::string& name, const ImageView& picture,
                                          const BuildOptions& options = {});

}  // namespace vision
