#pragma once
// The page's tracker data comes with the scan that needs it: the files of a rarity are fetched
// from the page's server (its trackers/ folder) when its scan scene loads them, not with the
// page, and written where the tracker's worker reads them.
#include <string>

namespace tazo::web {

// Sets the tracker's file fetcher for the files under <assets_folder>/trackers/.
void UsePageTrackerFetcher(const std::string& assets_folder);

}  // namespace tazo::web
