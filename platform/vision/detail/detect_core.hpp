#pragma once
// Internals shared by the detector and the frame-loop tracker.
#include <array>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "platform/vision/detail/vocabulary.hpp"
#include "platform/vision/detector.hpp"

namespace vision {

class PictureIndex {
 public:
  struct Picture {
    std::string name;
    int width = 0;
    int height = 0;
    std::vector<cv::Point2f> points;    // keypoint positions, picture pixels
    cv::Mat descriptors;                // one row per keypoint
    std::vector<detail::Bits256> bits;  // the same, for fast distances
    int first_row = 0;                  // its first row in the stacked descriptors
    cv::Mat thumbnail;                  // grey, CV_8U; empty when the data has none
  };
  std::vector<Picture> pictures;
  cv::Mat descriptors;     // every picture's rows, stacked
  std::vector<int> owner;  // picture id of each stacked row
  detail::Vocabulary vocabulary;
  bool searchable = false;       // some picture has keypoints
  bool pack_vocabulary = false;  // the tree was read, not trained
};

namespace detail {

struct Found {
  int id = -1;
  cv::Matx33d homography;  // picture pixels to frame pixels
  int inliers = 0;
  std::vector<cv::Point2f> picture_points;  // the agreeing matches
  std::vector<cv::Point2f> frame_points;
};

std::vector<Found> DetectInGray(const PictureIndex& index, const cv::Mat& gray,
                                const DetectorOptions& options);

std::array<cv::Point2f, 4> ProjectCorners(const cv::Matx33d& h, int width, int height);
// Rejects homographies that no flat picture seen by a camera could produce.
bool PlausibleQuad(const std::array<cv::Point2f, 4>& q, cv::Size frame);
Recognition MakeRecognition(const PictureIndex& index, const Found& f, cv::Size frame,
                            const CameraModel& camera);

}  // namespace detail
}  // namespace vision
