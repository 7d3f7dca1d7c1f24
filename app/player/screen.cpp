/*
 * Reads the live scene into a flat Screen and prints that as text or JSON. ReadScreen lays out the
 * UI once, indexes the elements by object and goes through the root objects: UI roots give panels,
 * whose active subtrees walk() turns into items, and other roots are searched for characters.
 * Items refer to their button by its index in the list, so the list must keep its order: a button
 * comes before its labels, and to_text relies on that to print them on one line.
 */
#include "app/player/screen.hpp"

#include "platform/engine/engine.hpp"
#include "platform/engine/physics.hpp"
#include "platform/engine/ui.hpp"
#include "platform/render/ui_layout.hpp"

#include <cmath>
#include <sstream>
#include <unordered_map>

namespace tazo::player {
namespace {

// The visitor cannot stop the walk, so once a RectTransform is found the flag merely spares the
// remaining lookups.
bool is_ui(engine::GameObject& g) {
  bool found = false;
  g.for_each_in_hierarchy([&](engine::GameObject& o) {
    if (!found && o.get_component<engine::RectTransform>()) found = true;
  });
  return found;
}

using Layout = std::unordered_map<const engine::GameObject*, const render::UiElement*>;

// Joins what an object shows with where the layout put it. An object the layout does not list
// keeps a zero rectangle and an empty hidden reason.
ScreenItem item(const Layout& layout, const engine::GameObject& g, std::string path, std::string kind,
                std::string value, int owner) {
  ScreenItem i{std::move(path), std::move(kind), std::move(value), owner};
  if (auto it = layout.find(&g); it != layout.end()) {
    const render::UiElement& e = *it->second;
    i.left = e.bounds.left;
    i.bottom = e.bounds.bottom;
    i.width = e.bounds.width();
    i.height = e.bounds.height();
    if (!e.visible()) i.hidden = render::to_string(e.hidden);
  }
  return i;
}

// Goes depth first, parents before children. An inactive object ends its whole branch, while a
// disabled component only drops its own item.
void walk(engine::GameObject& g, const std::string& path, Screen& s, int owner, const Layout& layout) {
  if (!g.active_self()) return;
  std::string here = path.empty() ? g.name() : path + "/" + g.name();
  auto* button = g.get_component<engine::Button>();
  // A disabled button is treated as absent, so texts under it go to an enclosing button if there
  // is one, else stand alone.
  if (button && !button->enabled()) button = nullptr;
  if (button) {
    s.items.push_back(item(layout, g, here, "button", button->interactable ? "on" : "off", owner));
    // The index of the item just added. It replaces the outer owner for this object's own text and
    // image and for everything below, so a label belongs to its nearest enabled button.
    owner = static_cast<int>(s.items.size()) - 1;
  }
  if (auto* t = g.get_component<engine::Text>(); t && t->enabled() && !t->text.empty())
    s.items.push_back(item(layout, g, here, "text", t->text, owner));
  // Only an image with a material set is listed, and its value is "gray"; a plain image leaves no
  // item.
  if (auto* img = g.get_component<engine::Image>(); img && img->enabled() && img->material)
    s.items.push_back(item(layout, g, here, "image", "gray", owner));
  for (auto& c : g.children())
    if (c->alive()) walk(*c, here, s, owner, layout);
}

// " @ 240,650 600x140", and why it cannot be seen when it cannot.
std::string where(const ScreenItem& i) {
  std::ostringstream o;
  o << " @ " << std::lround(i.left) << "," << std::lround(i.bottom) << " " << std::lround(i.width) << "x"
    << std::lround(i.height);
  if (!i.hidden.empty()) o << " (hidden: " << i.hidden << ")";
  return o.str();
}

}  // namespace

// Needs the whole text to match exactly, and does not look at `hidden`, so covered text counts as
// well.
bool Screen::has_text(const std::string& text) const {
  for (auto& i : items)
    if (i.kind == "text" && i.value == text) return true;
  return false;
}

bool Screen::has_panel(const std::string& name) const {
  for (auto& p : panels)
    if (p == name) return true;
  // A panel deeper down counts too: any object on the screen of that name.
  for (auto& i : items) {
    // The name must fill a whole step of the path. In "Home/List/Row", "List" is found at 5 with a
    // slash on both sides and counts; "Lis" is found there too, but is followed by "t" and does
    // not. Objects are known here only through the paths of listed items.
    auto pos = i.path.find(name);
    if (pos != std::string::npos && (pos == 0 || i.path[pos - 1] == '/') &&
        (pos + name.size() == i.path.size() || i.path[pos + name.size()] == '/'))
      return true;
  }
  return false;
}

Screen ReadScreen() {
  Screen s;
  auto& e = engine::Engine::current();
  s.scene = e.active_scene_name();
  const render::UiLayout ui = render::LayoutUi();
  Layout layout;
  // The map points into ui.elements, so ui must stay alive and unchanged until the walks below are
  // done.
  for (const auto& el : ui.elements) layout.emplace(el.object, &el);
  for (engine::GameObject* root : e.root_objects()) {
    if (!root->active_self() || !is_ui(*root)) {
      // 3D characters: objects under trackables whose renderers are on.
      if (root->active_self()) {
        root->for_each_in_hierarchy([&](engine::GameObject& o) {
          // The root being active is not enough: a parent in between may be off, and this check
          // covers the whole chain.
          if (!o.active_in_hierarchy()) return;
          // A character is an object with both an enabled renderer and an Animator, which keeps
          // plain scenery out of the list.
          if (auto* r = o.get_component<engine::Renderer>();
              r && r->enabled() && o.get_component<engine::Animator>())
            s.characters_on.push_back(o.name());
        });
      }
      continue;
    }
    // A UI root's direct children are its panels.
    for (auto& c : root->children()) {
      if (!c->alive() || !c->active_self()) continue;
      // Listed even when nothing under it gives an item, so has_panel finds an empty panel too.
      s.panels.push_back(c->name());
      // The path starts empty, so it begins with the panel's name and leaves out the UI root's.
      // Owner -1 means no button yet.
      walk(*c, "", s, -1, layout);
    }
  }
  return s;
}

std::string Screen::to_text() const {
  std::ostringstream out;
  out << "  screen: scene " << scene;
  if (!panels.empty()) {
    out << ", on:";
    for (auto& p : panels) out << " " << p;
  }
  out << "\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ScreenItem& it = items[i];
    if (it.owner >= 0) continue;  // shown on its button's line
    if (it.kind == "text") {
      out << "    " << it.path << ": \"" << it.value << "\"" << where(it) << "\n";
    } else if (it.kind == "image") {
      out << "    " << it.path << " (gray)" << where(it) << "\n";
    } else {
      out << "    [" << it.path << "]" << (it.value == "off" ? " (off)" : "");
      // Labels are added after their button, so the search can start behind it. They are joined on
      // the button's line without their own rectangles; the one printed at the end is the
      // button's.
      for (std::size_t k = i + 1; k < items.size(); ++k) {
        if (items[k].owner != static_cast<int>(i)) continue;
        if (items[k].kind == "text") out << " \"" << items[k].value << "\"";
        else if (items[k].kind == "image") out << " (gray)";
      }
      out << where(it) << "\n";
    }
  }
  if (!characters_on.empty()) {
    out << "    characters shown:";
    for (auto& c : characters_on) out << " " << c;
    out << "\n";
  }
  return out.str();
}

// Writes the items flat and without their owner index, so a label is tied to its button only by
// its path. The rectangles are rounded as in the text, and "hidden" is present only when "shown"
// is false.
nlohmann::json Screen::to_json() const {
  nlohmann::json j;
  j["scene"] = scene;
  j["panels"] = panels;
  j["items"] = nlohmann::json::array();
  for (auto& i : items) {
    nlohmann::json item = {{"path", i.path},
                           {"kind", i.kind},
                           {"value", i.value},
                           {"rect", {std::lround(i.left), std::lround(i.bottom), std::lround(i.width), std::lround(i.height)}},
                           {"shown", i.hidden.empty()}};
    if (!i.hidden.empty()) item["hidden"] = i.hidden;
    j["items"].push_back(std::move(item));
  }
  j["characters"] = characters_on;
  return j;
}

}  // namespace tazo::player
