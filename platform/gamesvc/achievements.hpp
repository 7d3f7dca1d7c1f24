#pragma once
// Achievements: definitions from a content file, progress per account in its folder.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gamesvc {
namespace detail {
struct State;
}

struct AchievementDefinition {
  std::string id;
  std::string title;
  std::string description;  // shown while it is not achieved
  int points = 0;
  bool incremental = false;
  int total_steps = 1;  // 1 for an achievement that is not incremental
  bool hidden = false;  // left out of the descriptions until it is achieved
};

// A JSON array of {"id", "title", "description", "points", "incremental", "total_steps",
// "hidden"}; the last three are optional. Entries are kept as the file gives them, repeated
// ids included. Throws gamesvc::Error naming `source` and the entry at fault.
std::vector<AchievementDefinition> parse_achievement_definitions(std::string_view json_text,
                                                                 std::string_view source);

struct AchievementDescription {
  std::string id;
  std::string title;
  std::string unachieved_description;
  int points = 0;
  bool incremental = false;
  int total_steps = 1;
};

struct AchievementProgress {
  std::string id;
  double percent_completed = 0;
  bool completed = false;
  int current_steps = 0;
  int total_steps = 1;
};

// None when the list cannot be had: nobody signed in, or the definitions file is unusable.
using DescriptionsCallback = std::function<void(std::optional<std::vector<AchievementDescription>>)>;
using ProgressCallback = std::function<void(std::optional<std::vector<AchievementProgress>>)>;
using ResultCallback = std::function<void(bool success)>;

class Achievements {
 public:
  explicit Achievements(std::shared_ptr<detail::State> state);

  // Every definition in file order, hidden ones only once achieved.
  void load_descriptions(DescriptionsCallback callback);
  // One entry per achievement that the player has started or achieved, hidden ones included.
  void load_achievements(ProgressCallback callback);
  // Records that the achievements screen was shown (only while someone is signed in).
  void show_ui();
  int ui_shown_count() const;
  // Adds `steps` (at least 1) to an incremental achievement, up to its total.
  void increment(const std::string& id, int steps, ResultCallback callback);
  void unlock(const std::string& id, ResultCallback callback);

 private:
  std::shared_ptr<detail::State> state_;
};

}  // namespace gamesvc
