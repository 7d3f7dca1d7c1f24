// The "Startup" scene, the first of the build: the account manager that signs the player in
// and logs in to the game server, the loader that moves on to the main menu with its
// percentage, and the two warning panels of a refused log-in.
#include "account/manager/account_manager.hpp"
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

constexpr float kScreenW = 1080, kScreenH = 1920;

GameObject* Element(const std::string& name, GameObject* parent, Vec2 at, Vec2 size) {
  auto* g = GameObject::create(name, parent);
  auto* rect = g->add_component<engine::RectTransform>();
  rect->size = size;
  rect->set_anchored_position(at);
  return g;
}

engine::Image* Picture(GameObject* g, const std::string& sprite) {
  auto* image = g->add_component<engine::Image>();
  auto s = std::make_shared<engine::Sprite>();
  s->name = sprite;
  image->sprite = std::move(s);
  return image;
}

engine::Text* TextElement(const std::string& name, GameObject* parent, Vec2 at, std::string text) {
  auto* t = Element(name, parent, at, {900, 120})->add_component<engine::Text>();
  t->text = std::move(text);
  t->raycast_target = false;
  return t;
}

engine::Button* ButtonElement(const std::string& name, GameObject* parent, Vec2 at, std::string label) {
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
  auto* update = ButtonElement("UpdateButton", version, {-240, -300}, "Update");
  update->add_listener([manager = engine::Ref<AccountManager>(manager)] {
    if (manager) manager->OpenPlaystore();
  }, "AccountManager.OpenPlaystore");
  auto* quitVersion = ButtonElement("QuitButton", version, {240, -300}, "Quit");
  quitVersion->add_listener([manager = engine::Ref<AccountManager>(manager)] {
    if (manager) manager->AppQuit();
  }, "AccountManager.AppQuit");

  auto* connection = WarningPanel("WarningConnectionUI", canvas,
                                  "Could not log in to the game server. Check your connection and try later.");
  auto* quitConnection = ButtonElement("QuitButton", connection, {0, -300}, "Quit");
  quitConnection->add_listener([manager = engine::Ref<AccountManager>(manager)] {
    if (manager) manager->AppQuit();
  }, "AccountManager.AppQuit");

  manager->warningVersionUI = version;
  manager->warningConnectionUI = connection;
}

}  // namespace

void RegisterStartupScene(engine::Engine& engine, const AppConfig& config) {
  engine.register_scene(kStartupScene, [config] { BuildStartup(config); });
}

}  // namespace tazo::app
