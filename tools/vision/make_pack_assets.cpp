// Build step: the content pack's medallion pictures, tracker data files and vocabulary.
//   tazo_make_pack_assets PACK_JSON ASSETS_FOLDER
#include <cstdio>
#include <exception>

#include "content/content_pack.hpp"
#include "tools/vision/pack_assets.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PACK_JSON ASSETS_FOLDER\n", argv[0]);
    return 2;
  }
  try {
    const tazo::content::ContentPack pack = tazo::content::LoadContentPack(argv[1]);
    std::vector<tools::PackEntry> entries;
    for (const auto& m : pack.medallions) entries.push_back({m.marker_name, m.picture, m.tracker_data});
    // A failure in any worker thread is rethrown here on the main thread, so the catch below turns
    // it into exit status 1, apart from the 2 for wrong arguments. The count below is printed only
    // when every entry has been built.
    tools::BuildPackAssets(entries, argv[2]);
    std::printf("%zu pictures, their tracker data files and the pack vocabulary in %s\n", entries.size(),
                argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
