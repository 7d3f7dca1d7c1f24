#pragma once
// The app's scenes, built from the content pack and the app settings. Each scene's
// definition lives in its own file here, next to the others.
#include "content/content_pack.hpp"

#include <string>

namespace engine {
class Engine;
}

namespace tazo::app {

struct AppConfig {
  content::ContentPack pack;
  std::string href;                            // the game server's one endpoint
  std::string store_host = "play.google.com";  // build settings of the store listing
  std::string package_id = "com.tazo.companion";
};

inline constexpr const char* kStartupScene = "Startup";
inline constexpr const char* kMainMenuScene = "MainMenu";
inline constexpr const char* kScanScene = "ScanScene";
inline constexpr const char* kSpaceScene = "SpaceScene";

// Each registers one scene builder with the engine; the config is copied into the builder.
void RegisterStartupScene(engine::Engine& engine, const AppConfig& config);
void RegisterMainMenuScene(engine::Engine& engine, const AppConfig& config);
void RegisterScanScene(engine::Engine& engine, const AppConfig& config);
void RegisterSpaceScene(engine::Engine& engine, const AppConfig& config);

}  // namespace tazo::app
