#pragma once
// The small builders the app's scenes make their screens from: a canvas element is a game
// object with a rect transform, sized and placed on its parent, then given its parts.
#include "platform/engine/engine.hpp"
#include "platform/engine/ui.hpp"

#include <memory>
#include <string>

namespace tazo::app::scene {

// The reference screen every canvas is laid out on.
inline constexpr float kScreenW = 1080, kScreenH = 1920;

// A sprite known by its name only; the renderer looks the picture up.
std::shared_ptr<const engine::Sprite> MakeSprite(std::string name);

engine::GameObject* Element(const std::string& name, engine::GameObject* parent, engine::Vec2 at,
                            engine::Vec2 size);

// Adds an image showing the sprite named `sprite` to `g`.
engine::Image* Picture(engine::GameObject* g, std::string sprite);

engine::Image* ImageElement(const std::string& name, engine::GameObject* parent, engine::Vec2 at,
                            engine::Vec2 size, std::shared_ptr<const engine::Sprite> sprite = nullptr);

// Text that lets presses through to what lies under it.
engine::Text* TextElement(const std::string& name, engine::GameObject* parent, engine::Vec2 at,
                          engine::Vec2 size, std::string text);

// A button is an image (its sprite named after it) that takes the press, so the multi-touch
// guard finds it too.
engine::Button* ButtonElement(const std::string& name, engine::GameObject* parent, engine::Vec2 at,
                              engine::Vec2 size);

}  // namespace tazo::app::scene
