#pragma once
// Synthetic camera frames with known ground truth: pictures warped by random perspectives
// onto a background photo, with blur, noise and brightness changes. Used by the tests and
// the accuracy report.
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/vision/image.hpp"

namespace tools {

struct SceneOptions {
  int width = 640;
  int height = 480;
  int min_pictures = 1;  // 0 allows empty frames
  int max_pictures = 3;
  float max_tilt_degrees = 50;
  float min_width_fraction = 0.25f;  // of the frame width, measured on the picture's bounding box
  float max_width_fraction = 0.60f;
  float max_blur_sigma = 1.2f;
  float max_noise_sigma = 6.0f;
  float max_brightness_change = 0.3f;  // gain in [1 - x, 1 + x]
};

struct PlacedPicture {
  int picture = -1;                         // index into the pictures given
  std::array<vision::Point2, 4> corners{};  // (0,0), (w,0), (w,h), (0,h) in frame pixels
  float tilt_degrees = 0;                   // angle between the picture's normal and the view axis
  float width_fraction = 0;
};

struct SceneFrame {
  vision::Image frame;
  std::vector<PlacedPicture> placed;
};

// Places `count` distinct pictures (chosen by the caller), none overlapping another.
// Fewer are placed if they do not fit. Same rng state and inputs give the same frame.
SceneFrame ComposeScene(const std::vector<const vision::Image*>& pictures, const std::vector<int>& ids,
                        const vision::Image& background, std::mt19937& rng, const SceneOptions& options);

// Renders one picture under a given set of frame corners (a tracking sequence, say).
vision::Image RenderAt(const vision::Image& picture, const std::array<vision::Point2, 4>& corners,
                       const vision::Image& background, int width, int height);

}  // namespace tools
