/*
 * Adds the tutorial panel's state to a screen reading, as an indented text line and a "tutorial"
 * JSON member built from the same live menu values. Without a menu, or with its panel inactive in
 * the hierarchy, the text stays empty and the JSON is an empty object, so Driver::screen_text can
 * merge the result without a check.
 */
#include "app/player/app_view.hpp"

#include "platform/engine/engine.hpp"
#include "ui/menu/menu_manager.hpp"

#include <cstdio>

namespace tazo::player {

AppView ReadAppView() {
  AppView view;
  view.json = nlohmann::json::object();
  auto* menu = engine::find_object_of_type<MenuManager>();
  auto* panel = menu ? menu->panelHTP.get() : nullptr;
  if (!panel || !panel->active_in_hierarchy()) return view;
  const int pages = static_cast<int>(menu->HTPSprites.size());
  // menu->pages counts from zero: at 0 with five sprites the line reads "page 1 of 5".
  nlohmann::json t{{"page", menu->pages + 1}, {"pages", pages}};
  std::string line = "    tutorial: page " + std::to_string(menu->pages + 1) + " of " + std::to_string(pages);
  if (auto* image = menu->HTPImage.get()) {
    // The picture wipes out and in through its fill amount while a page turns.
    const bool on = image->enabled() && image->game_object().active_in_hierarchy();
    const std::string sprite = image->sprite ? image->sprite->name : "";
    char fill[32];
    std::snprintf(fill, sizeof fill, "%.2f", image->fill_amount);
    // A fill of 0 leaves nothing of the picture to see, so even an enabled image counts as not
    // shown then.
    const bool shown = on && image->fill_amount > 0;
    line += ", picture " + (sprite.empty() ? std::string("(none)") : sprite) +
            (shown ? " shown" : " not shown") + " (fill " + fill + ")";
    t["picture"] = sprite;
    t["picture_shown"] = shown;
    t["fill"] = image->fill_amount;
  }
  view.text = line + "\n";
  view.json["tutorial"] = t;
  return view;
}

}  // namespace tazo::player
