#pragma once
// The camera picture of a view that has no camera: a scripted or recorded view. Each picture
// in view is painted where a camera would see it, through the camera model of the AR layer
// (fx = fy = picture width, principal point at the centre) at its pose, over a table top.
// Plain C++ on the CPU, so it needs no graphics device and gives the same pixels everywhere.
#include "platform/ar/camera.hpp"
#include "platform/ar/recognition_source.hpp"
#include "platform/render/material.hpp"

#include <functional>
#include <memory>
#include <string>

namespace render {

class SimulatedCameraView {
 public:
  // The picture of a marker name; none paints a magenta square in its place.
  using PictureLookup = std::function<std::shared_ptr<const Texture>(const std::string& name)>;

  // `picture_width` in metres: the printed medallion's width, as the poses measure it.
  explicit SimulatedCameraView(PictureLookup lookup, float picture_width = 0.05f);

  // The picture of a frame of the given size (the frame's own, else 720 x 960).
  std::shared_ptr<const ar::CameraImage> paint(const ar::CameraFrame& frame);

  // For CameraDevice::set_view_painter.
  ar::CameraDevice::ViewPainter painter();

 private:
  const ar::CameraImage& backdrop(int width, int height);

  PictureLookup lookup_;
  float picture_width_;
  ar::CameraImage backdrop_;
};

}  // namespace render
