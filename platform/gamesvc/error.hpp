#pragma once
#include <stdexcept>

namespace gamesvc {

// A problem with the layer's own files (settings, keys, saved games, achievement definitions).
// The message names the file and what is wrong with it.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace gamesvc
