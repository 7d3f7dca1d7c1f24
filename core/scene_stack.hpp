#pragma once
// The stack of scenes to go back to, and the back key that goes back through it.
#include "core/singleton.hpp"

#include <stack>
#include <string>

namespace tazo {

class SceneStackManager {
 public:
  static SceneStackManager& Instance();
  // Remembers the scene left and loads the next one.
  void LoadScene(const std::string& previousName, const std::string& nextName);
  // Loads the scene on top of the stack, or logs "Last scene".
  void LoadPrevious();
  std::size_t depth() const { return sceneStack.size(); }

 private:
  SceneStackManager() = default;
  std::stack<std::string> sceneStack;
};

class BackKeyHandler : public Singleton<BackKeyHandler> {
 protected:
  void update() override;
};

}  // namespace tazo
