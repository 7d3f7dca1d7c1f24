#pragma once
// Seeded medallion pictures: busy, high-contrast, and different from seed to seed, so that
// corner features are plentiful and each picture is told apart from the others.
#include <cstdint>
#include <string_view>

#include "platform/vision/image.hpp"

namespace tools {

inline constexpr int kPictureSide = 480;

// A stable seed for a marker name (FNV-1a), so a picture does not depend on pack order.
std::uint64_t PictureSeed(std::string_view name);

// The same seed always gives the same picture; the randomness is our own, not a library's.
vision::Image GeneratePicture(std::uint64_t seed, int width = kPictureSide, int height = kPictureSide);

}  // namespace tools
