#pragma once
// The feature settings that pictures and frames must agree on.
#include <cmath>
#include <opencv2/features2d.hpp>

namespace vision::detail {

inline constexpr float kOrbScale = 1.2f;

// ORB reports a keypoint found on a pyramid level at its level position times the level's
// scale; the level's pixel centres sit half a level pixel in from the image's edge, so the
// keypoint is really that much further in, half a pixel less at full size.
inline cv::Point2f FullScale(const cv::KeyPoint& k) {
  const float off = 0.5f * (std::pow(kOrbScale, static_cast<float>(k.octave)) - 1);
  return k.pt + cv::Point2f(off, off);
}

// Pictures get more pyramid levels than frames: a medallion may fill a fifth of its
// picture size in a frame, and ORB only ever shrinks.
inline cv::Ptr<cv::ORB> PictureOrb(int max_keypoints, int levels) {
  return cv::ORB::create(max_keypoints, kOrbScale, levels, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 12);
}

// Five levels and a FAST threshold of 15 find as many pictures on the bench as six and
// 10, in four fifths of the time; a threshold of 20 is faster still but misses some of
// the pictures that fill less than a quarter of the frame. Frame keypoints are ranked by
// their FAST score rather than the Harris measure: more cards found in every condition of
// the hand-held set (0.792 -> 0.802), in the same time; four levels lost a little recall
// for no clear saving.
inline cv::Ptr<cv::ORB> FrameOrb(int max_keypoints) {
  return cv::ORB::create(max_keypoints, kOrbScale, 5, 31, 0, 2, cv::ORB::FAST_SCORE, 31, 15);
}

}  // namespace vision::detail
