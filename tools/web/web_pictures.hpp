#pragma once
// The page's copy of the medallion pictures: no larger than the page ever shows them, and
// compressed as JPEG, which the app's picture decoder reads as it reads PNG. A picture with
// transparency keeps its PNG form, which JPEG cannot hold.
#include "platform/render/picture.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tazo::tools {

// The picture scaled down, each output pixel the average of the source area it covers, so
// that neither side is larger than `side`; a picture that fits is returned as it is.
render::Picture ShrinkToFit(const render::Picture& picture, int side);

struct WebPicture {
  std::vector<std::uint8_t> bytes;
  std::string extension;  // ".jpg", or ".png" for a picture with transparency
  int width = 0, height = 0;
};

// From the bytes of a PNG or JPEG picture. Throws render::PictureError for bytes that are no
// readable picture.
WebPicture MakeWebPicture(std::span<const std::uint8_t> file, int side, int quality);

}  // namespace tazo::tools
