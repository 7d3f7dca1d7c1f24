/*
 * Builds the pack's files with a pool of threads that take entries from one shared atomic index.
 * Each entry's picture is drawn from its marker name, saved, and turned into tracker data that is
 * saved and also kept in memory. The vocabulary needs the data of all entries, so it is written
 * only after the threads are joined and no error was recorded.
 */
#include "tools/vision/pack_assets.hpp"

#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tools/vision/picture_generator.hpp"

namespace tools {

namespace fs = std::filesystem;

namespace {

// Joining an absolute path would discard the folder, hence the check. Any ".." part is refused,
// even in "a/../b.png", which would stay inside; a name such as "a..b.png" passes.
fs::path Under(const std::string& folder, const std::string& relative) {
  const fs::path rel(relative);
  if (rel.empty() || rel.is_absolute())
    throw vision::ImageError("pack asset path must be relative: " + relative);
  for (const auto& part : rel) {
    if (part == "..") throw vision::ImageError("pack asset path leaves the assets folder: " + relative);
  }
  return fs::path(folder) / rel;
}

trackerdata::TrackerData BuildOne(const PackEntry& e, const std::string& folder,
                                  const vision::BuildOptions& options) {
  const fs::path picture = Under(folder, e.picture);
  const fs::path tracker = Under(folder, e.tracker_data);
  std::error_code ec;
  // Workers may create the same folder at once; one that already exists is no error.
  fs::create_directories(picture.parent_path(), ec);
  fs::create_directories(tracker.parent_path(), ec);
  const vision::Image image = GeneratePicture(PictureSeed(e.marker_name));
  vision::WriteImage(picture.string(), image.view());
  trackerdata::TrackerData data = vision::BuildTrackerData(e.marker_name, image.view(), options);
  trackerdata::WriteTrackerData(tracker.string(), data);
  return data;
}

}  // namespace

void BuildPackAssets(const std::vector<PackEntry>& entries, const std::string& assets_folder,
                     const PackBuildOptions& options) {
  unsigned jobs =
      options.jobs > 0 ? static_cast<unsigned>(options.jobs) : std::thread::hardware_concurrency();
  // Eight cores and three entries give three jobs; an unknown core count (0) or an empty pack
  // gives one.
  jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(entries.size())));
  // Sized up front so that each worker fills its own slot without a lock, in entry order.
  std::vector<trackerdata::TrackerData> built(entries.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex error_mutex;
  auto run = [&] {
    for (;;) {
      const std::size_t i = next++;
      // After a failure the other workers finish their current entry, then stop here.
      if (i >= entries.size() || failed) return;
      try {
        built[i] = BuildOne(entries[i], assets_folder, options.tracker);
      } catch (...) {
        std::lock_guard lock(error_mutex);
        if (!error) error = std::current_exception();
        failed = true;
      }
    }
  };
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread is a worker too.
  for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(run);
  run();
  for (auto& t : threads) t.join();
  if (error) std::rethrow_exception(error);
  if (!options.vocabulary.empty()) {
    const fs::path path = Under(assets_folder, options.vocabulary);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    vision::WritePackVocabulary(path.string(), built);
  }
}

}  // namespace tools
