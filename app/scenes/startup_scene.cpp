// The "Startup" scene, the first of the build: the account manager that signs the player in
// and logs in to the game server, the loader that moves on to the main menu with its
// percentage, and the two warning panels of a refused log-in.
#include "account/manager/account_manager.hpp"
#include "app/scenes/scene_building.hpp"
#include "app/scenes/scenes.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/ui.hpp"
#include "ui/loading/scene_loading.hpp"

#include <memory>
#include <string>

namespace tazo::app {

namespace {

using engine::GameObject;
using engine::Vec2;
using namespace scene;

engine::Text* TextElement(const std::string& name, GameObject* parent, Vec2 at, std::string text) {
  return scene::TextElement(name, parent, at, {900, 120}, std::move(text));
}

// A button with its label written on it, all buttons drawn with one picture.
engine::Button* LabelledButton(const std::string& name, GameObject* parent, Vec2 at, std::string label) {
  auto* g = Element(name, parent, at, {420, 140});
  Picture(g, "Button");
  TextElement(name + "Label", g, {0, 0}, std::move(label));
  return g->add_component<engine::Button>();
}

GameObject* WarningPanel(const std::string& name, GameObject* canvas, std::string message) {
  auto* panel = Element(name, canvas, {0, 0}, {kScreenW, kScreenH});
  Picture(panel, "WarningBackground");
  TextElement(name + "Message", panel, {0, 200}, std::move(message));
  panel->set_active(false);
  return panel;
}

void BuildStartup(const AppConfig& config) {
  auto* managerObject = GameObject::create("AccountManager");
  auto* manager = managerObject->add_component<AccountManager>();
  manager->namaMarker = config.pack.marker_names();
  manager->href = config.href;
  manager->storeHost = config.store_host;
  manager->packageId = config.package_id;

  auto* eventObject = GameObject::create("EventSystem");
  eventObject->add_component<engine::EventSystem>();

  auto* canvas = Element("StartupCanvas", nullptr, {0, 0}, {kScreenW, kScreenH});
  auto* splash = Element("Splash", canvas, {0, 0}, {kScreenW, kScreenH});
  Picture(splash, "SplashBackground")->raycast_target = false;
  auto* percent = TextElement("PercentText", splash, {0, -700}, "");
  percent->game_object().set_active(false);  // shown once the main menu starts loading

  auto* loader = GameObject::create("ChangeScene");
  loader->add_component<ChangeScene>()->percenttext = percent;

  auto* version = WarningPanel("WarningVersionUI", canvas,
                               "This version of the app is no longer supported. Please update it.");
  auto* update = LabelledButton("UpdateButton", version, {-240, -300}, "Update");
  update->add_listener(
      [manager = engine::Ref<AccountManager>(manager)] {
        if (manager) manager->OpenPlaystore();
      },
      "AccountManager.OpenPlaystore");
  auto* quitVersion = LabelledButton("QuitButton", version, {240, -300}, "Quit");
  quitVersion->add_listener(
      [manager = engine::Ref<AccountManager>(manager)] {
        if (manager) manager->AppQuit();
      },
      "AccountManager.AppQuit");

  auto* connection =
      WarningPanel("WarningConnectionUI", canvas,
                   "Could not log in to the game server. Check your connection and try later.");
  auto* quitConnection = LabelledButton("QuitButton", connection, {0, -300}, "Quit");
  quitConnection->add_listener(
      [manager = engine::Ref<AccountManager>(manager)] {
        if (manager) manager->AppQuit();
      },
      "AccountManager.AppQuit");

  manager->warningVersionUI = version;
  manager->warningConnectionUI = connection;
}

}  // namespace

void RegisterStartupScene(engine::Engine& engine, const AppConfig& config) {
  engine.register_scene(kStartupScene, [config] { BuildStartup(config); });
}

}  // namespace tazo::app
