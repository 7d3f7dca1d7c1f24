#pragma once
// The look of each of the ten characters, shared by their card portraits and their 3D models,
// so that a card and the figure on a medallion are plainly the same character.
#include "tools/art/canvas.hpp"

#include <string>

namespace tazo::art {

enum class Body { Capsule, Round, Robe, Block, Gem };
enum class Crest { Horns, Sprout, Halo, Band, Hood, Spikes, Puffs, Antenna, Crown, Wings };

struct Design {
  Body body;
  Crest crest;
  unsigned primary;    // body
  unsigned secondary;  // limbs, trim
  unsigned accent;     // crest
  unsigned skin;       // head and hands
  float height = 1;    // relative figure height
  float girth = 1;     // relative width
};

// The design of character `index` (0-based); indexes past the ten wrap around with new colours.
Design DesignFor(int index);

}  // namespace tazo::art
