/*
 * Builds canvas elements as game objects with a rect transform. The picture, text and button
 * builders start from Element and return the component they add, not the game object, so a caller
 * goes through that component to reach the object.
 */
#include "app/scenes/scene_building.hpp"

#include <utility>

namespace tazo::app::scene {

using engine::GameObject;
using engine::Vec2;

std::shared_ptr<const engine::Sprite> MakeSprite(std::string name) {
  // Each call makes a new sprite, so two images of the same name hold separate objects and match
  // by name, not by pointer.
  auto s = std::make_shared<engine::Sprite>();
  s->name = std::move(name);
  return s;
}

GameObject* Element(const std::string& name, GameObject* parent, Vec2 at, Vec2 size) {
  auto* g = GameObject::create(name, parent);
  auto* rect = g->add_component<engine::RectTransform>();
  rect->size = size;
  rect->set_anchored_position(at);
  return g;
}

engine::Image* Picture(GameObject* g, std::string sprite) {
  auto* image = g->add_component<engine::Image>();
  image->sprite = MakeSprite(std::move(sprite));
  return image;
}

engine::Image* ImageElement(const std::string& name, GameObject* parent, Vec2 at, Vec2 size,
                            std::shared_ptr<const engine::Sprite> sprite) {
  auto* image = Element(name, parent, at, size)->add_component<engine::Image>();
  image->sprite = std::move(sprite);
  return image;
}

engine::Text* TextElement(const std::string& name, GameObject* parent, Vec2 at, Vec2 size, std::string text) {
  auto* t = Element(name, parent, at, size)->add_component<engine::Text>();
  t->text = std::move(text);
  t->raycast_target = false;
  return t;
}

engine::Button* ButtonElement(const std::string& name, GameObject* parent, Vec2 at, Vec2 size) {
  auto* g = Element(name, parent, at, size);
  // The image goes on before the button and takes the element's own name; a screen sharing one
  // picture between buttons calls Picture itself.
  Picture(g, name);
  return g->add_component<engine::Button>();
}

}  // namespace tazo::app::scene
