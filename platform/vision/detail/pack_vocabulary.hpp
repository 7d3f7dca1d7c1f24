#pragma once
// The pack vocabulary in memory, for the index builder.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/vision/detail/vocabulary.hpp"
#include "platform/vision/pack_vocabulary.hpp"

namespace vision {

class PackVocabulary {
 public:
  struct Picture {
    std::string name;
    std::uint32_t keypoints = 0;
    std::uint64_t fingerprint = 0;
    std::vector<int> leaves;  // per descriptor
  };
  detail::Vocabulary tree;
  std::vector<Picture> pictures;
  std::unordered_map<std::string, std::size_t> by_name;

  // The entry of `data` when its name, keypoint count and fingerprint agree, else null.
  const Picture* find(const trackerdata::TrackerData& data) const;
};

namespace detail {
std::uint64_t Fingerprint(const trackerdata::TrackerData& data);
// The CRC-32 of zlib and PNG (reflected, polynomial 0xEDB88320).
std::uint32_t Crc32(std::span<const std::byte> bytes);
}  // namespace detail

}  // namespace vision
