#pragma once
// Tracker data from a picture: the features the recogniser matches frames against.
#include <string>

#include "platform/trackerdata/tracker_data.hpp"
#include "platform/vision/image.hpp"

namespace vision {

struct BuildOptions {
  // In all; a fifth of them come from the picture shrunk to 128 pixels, the size of a
  // medallion far from the camera, which the picture's own pyramid gives few keypoints.
  int max_keypoints = 1500;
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
