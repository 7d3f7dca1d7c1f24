#include "tools/art/designs.hpp"

#include <array>

namespace tazo::art {

Design DesignFor(int index) {
  static const std::array<Design, 10> designs = {{
      {Body::Capsule, Crest::Horns, 0x2f6fe0, 0x1b3a7a, 0xffd23f, 0xf2c9a0, 1.00f, 1.00f},   // storm blue, lightning horns
      {Body::Round, Crest::Sprout, 0x5aa83c, 0x7a4b26, 0x9be36a, 0xc89a6a, 0.85f, 1.30f},    // leafy green, root brown
      {Body::Robe, Crest::Halo, 0xf4f1e6, 0xd6a93a, 0xffe680, 0xf7dcc0, 1.05f, 1.00f},       // white and gold, a halo
      {Body::Block, Crest::Band, 0x8a8f99, 0xe07a1f, 0xc9302c, 0xd9a27a, 0.95f, 1.35f},      // iron gray, monk orange
      {Body::Robe, Crest::Hood, 0x3fb6a8, 0xa68ad8, 0x2d7f76, 0xe8d6f0, 1.10f, 0.90f},       // teal mist, lavender
      {Body::Capsule, Crest::Spikes, 0xd9332b, 0xf28c28, 0xffb347, 0xf0c090, 1.05f, 1.00f},  // dawn red, flame hair
      {Body::Robe, Crest::Puffs, 0xe76fb0, 0x7b3fa0, 0xffc2e2, 0xf6d0b8, 0.95f, 1.05f},      // pink and purple
      {Body::Block, Crest::Antenna, 0xa8642e, 0x5b3a1e, 0x43d1e8, 0xe2b48c, 0.90f, 1.15f},   // copper, antenna
      {Body::Gem, Crest::Crown, 0x2ec4d6, 0xd23fa6, 0xb8f4ff, 0xf3d3c2, 1.00f, 1.10f},       // crystal cyan, magenta
      {Body::Capsule, Crest::Wings, 0x7fc8f8, 0xffffff, 0xf5f5ff, 0xf1cfa8, 1.10f, 0.90f},   // sky blue, white wings
  }};
  Design d = designs[static_cast<std::size_t>(index % 10)];
  if (index >= 10) {
    // A character beyond the ten: the same shapes in turned colours.
    const auto turn = [index](unsigned c) { return ((c << (index % 3 + 1) * 8) | (c >> (24 - (index % 3 + 1) * 8))) & 0xffffff; };
    d.primary = turn(d.primary);
    d.secondary = turn(d.secondary);
  }
  return d;
}

}  // namespace tazo::art
