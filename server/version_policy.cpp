/*
 * Turns version texts into lists of numbers with the trailing zeros cut, so that comparing two
 * lists gives version order. The constructor parses the configured texts once and throws on a bad
 * one, while accepts parses its argument on each call and answers a bad one with false.
 */
#include "server/version_policy.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace tazo::server {

std::optional<std::vector<std::uint32_t>> ParseVersion(std::string_view text) {
  if (text.empty() || text.size() > 32) return std::nullopt;
  std::vector<std::uint32_t> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // Nine digits stay below the uint32_t limit, so from_chars cannot overflow. The empty part in
    // "1..2" or after the dot of "1." is refused here too.
    if (part.empty() || part.size() > 9 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    std::uint32_t v = 0;
    std::from_chars(part.data(), part.data() + part.size(), v);
    parts.push_back(v);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  while (parts.size() > 1 && parts.back() == 0) parts.pop_back();
  // "1.2.0" has become {1, 2}, and "0.0" has become {0}.
  return parts;
}

VersionPolicy::VersionPolicy(std::string_view minimum, const std::vector<std::string>& accepted) {
  if (!minimum.empty()) {
    auto v = ParseVersion(minimum);
    if (!v) throw std::invalid_argument("minimum version is not a version: " + std::string(minimum));
    minimum_ = *v;
  }
  for (const auto& a : accepted) {
    auto v = ParseVersion(a);
    if (!v) throw std::invalid_argument("accepted version is not a version: " + a);
    accepted_.push_back(*v);
  }
}

bool VersionPolicy::accepts(std::string_view version) const {
  auto v = ParseVersion(version);
  if (!v) return false;
  // A list that is not empty overrides the minimum.
  if (!accepted_.empty()) return std::find(accepted_.begin(), accepted_.end(), *v) != accepted_.end();
  // An empty minimum_ lets every well-formed version pass, as nothing sorts before an empty list.
  return !std::lexicographical_compare(v->begin(), v->end(), minimum_.begin(), minimum_.end());
}

}  // namespace tazo::server
