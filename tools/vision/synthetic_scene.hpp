#pragma once
// Synthetic camera frames with known ground truth: pictures warped by random perspectives
// onto a background photo, with blur, noise and brightness changes. Used by the tests and
// the accuracy report.
//
// Two ways of putting a picture in view. `Placement::Scaled`, the first test set's: the
// picture is turned, set 2.5 picture widths in front of the camera, and its projection is
// scaled and moved to its size and place. That is kinder than a camera: a camera with the
// focal length the recogniser assumes (the frame width) is 1.7 widths from a picture that
// fills 60 % of the frame, and sees it in stronger perspective. `Placement::Camera` is that
// camera: the picture's centre lies on the ray through a random pixel, at the distance
// that gives it its size in the frame. Its tilt is then measured from that line of sight.
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/vision/image.hpp"

namespace tools {

enum class Placement { Scaled, Camera };

// How the tilt is drawn up to its maximum: uniform in angle, or uniform over the directions
// the picture's normal can take (the solid angle), as a card held in a hand turns. The
// second puts about a third of the pictures beyond 45 degrees out of 55.
enum class TiltDraw { ByAngle, BySolidAngle };

struct SceneOptions {
  int width = 640;
  int height = 480;
  Placement placement = Placement::Scaled;
  TiltDraw tilt_draw = TiltDraw::ByAngle;
  float min_tilt_degrees = 0;
  float max_tilt_degrees = 50;
  float min_width_fraction = 0.25f;  // of the frame width, measured on the picture's bounding box
  float max_width_fraction = 0.60f;
  float max_blur_sigma = 1.2f;
  float max_noise_sigma = 6.0f;        // Scaled only: Camera frames get a sensor's read and shot noise
  float max_brightness_change = 0.3f;  // gain in [1 - x, 1 + x]
  float max_bias = 20;                 // added to every channel, in [-x, x]
  // A hand-held camera's faults, each in a share of the frames and independent of the others.
  float motion_blur_share = 0;  // a straight smear of this many pixels, in any direction
  float min_motion_blur = 3;
  float max_motion_blur = 10;
  float low_light_share = 0;  // the scene's light scaled by a gain, then the sensor's noise
  float min_low_light_gain = 0.22f;
  float max_low_light_gain = 0.45f;
  int min_jpeg_quality = 0;  // every frame goes through JPEG at a quality in this range; 0: none
  int max_jpeg_quality = 0;
  // A printed card: a white margin round the picture, its shadow on what lies below, and
  // light that falls off across it.
  bool printed = false;
};

// The test set that stands for a player's hands: the camera model, 15-60 % of the frame
// width, tilt to 55 degrees over the solid angle, motion blur in a third of the frames, low
// light in a quarter, JPEG 35-95, printed cards.
SceneOptions HandHeldScene();

struct PlacedPicture {
  int picture = -1;                         // index into the pictures given
  std::array<vision::Point2, 4> corners{};  // (0,0), (w,0), (w,h), (0,h) in frame pixels
  float tilt_degrees = 0;  // angle between the picture's normal and the view axis (Scaled) or
                           // the line of sight to its centre (Camera)
  float width_fraction = 0;
  float distance = 0;  // of its centre from the camera, in picture widths (Camera only)
};

// Whether this build compresses frames (the browser's OpenCV has no JPEG codec).
bool CompressesFrames();

// What the camera did to the whole frame.
struct FrameConditions {
  float motion_blur = 0;     // length of the smear in pixels; 0: none
  float low_light_gain = 1;  // below 1 in a low-light frame
  int jpeg_quality = 0;      // 0: not compressed (as where CompressesFrames() is false)
};

struct SceneFrame {
  vision::Image frame;
  std::vector<PlacedPicture> placed;
  FrameConditions conditions;
};

// Places `count` distinct pictures (chosen by the caller), none overlapping another.
// Fewer are placed if they do not fit. Same rng state and inputs give the same frame.
SceneFrame ComposeScene(const std::vector<const vision::Image*>& pictures, const std::vector<int>& ids,
                        const vision::Image& background, std::mt19937& rng, const SceneOptions& options);

// Renders one picture under a given set of frame corners (a tracking sequence, say).
vision::Image RenderAt(const vision::Image& picture, const std::array<vision::Point2, 4>& corners,
                       const vision::Image& background, int width, int height);

}  // namespace tools
