#pragma once
// Writes the pictures and tracker data files of a content pack into a packed-assets folder.
#include <string>
#include <vector>

#include "platform/vision/pack_vocabulary.hpp"
#include "platform/vision/tracker_builder.hpp"

namespace tools {

struct PackEntry {
  std::string marker_name;
  std::string picture;       // relative to the assets folder, e.g. "pictures/<marker>.png"
  std::string tracker_data;  // relative to the assets folder, e.g. "trackers/<marker>.tztd"
};

struct PackBuildOptions {
  int jobs = 0;  // worker threads; 0 means one per core
  vision::BuildOptions tracker{};
  // The pack vocabulary over all the pictures, relative to the assets folder; empty: none.
  std::string vocabulary = vision::kPackVocabularyPath;
};

// Generates each picture from its marker name (so a picture never changes when the pack is
// reordered), writes it and its tracker data, creating folders as needed, then the pack
// vocabulary. Throws the first error met (vision::ImageError, trackerdata::TrackerDataError or VocabularyError),
// after the other workers have stopped.
void BuildPackAssets(const std::vector<PackEntry>& entries, const std::string& assets_folder,
                     const PackBuildOptions& options = {});

}  // namespace tools
