#pragma once
// Which app versions the server serves: either an explicit list, or every version at or
// above a minimum. Versions are dotted decimal numbers ("1.0.0"); a missing component
// counts as zero, so "1.0" equals "1.0.0".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tazo::server {

std::optional<std::vector<std::uint32_t>> ParseVersion(std::string_view text);

class VersionPolicy {
 public:
  // Throws std::invalid_argument if the minimum or a listed version is not a version.
  VersionPolicy(std::string_view minimum, const std::vector<std::string>& accepted);
  bool accepts(std::string_view version) const;

 private:
  std::vector<std::uint32_t> minimum_;
  std::vector<std::vector<std::uint32_t>> accepted_;
};

}  // namespace tazo::server
