/*
 * Scene changes go through one shared stack: a forward load pushes the scene being left, and the
 * Escape key pops it.
 */
#include "core/scene_stack.hpp"

namespace tazo {

SceneStackManager& SceneStackManager::Instance() {
  static SceneStackManager instance;
  return instance;
}

void SceneStackManager::LoadScene(const std::string& previousName, const std::string& nextName) {
  sceneStack.push(previousName);
  engine::Engine::current().load_scene(nextName);
}

void SceneStackManager::LoadPrevious() {
  if (sceneStack.empty()) {
    engine::log_info("Last scene");
    return;
  }
  // Copied before the pop, because pop() destroys the string that top() refers to.
  std::string name = sceneStack.top();
  sceneStack.pop();
  engine::Engine::current().load_scene(name);
}

void BackKeyHandler::update() {
  if (engine::Engine::current().input().key_down(engine::Key::Escape))
    SceneStackManager::Instance().LoadPrevious();
}

}  // namespace tazo
