/*
 * Tracks achievement progress for the signed-in user against definitions read from a JSON file.
 * The definitions are read once and cached in the shared state, while progress is loaded from the
 * user's own file for each operation. Both increment and unlock go through update(), which checks
 * the user and the definition, then loads, changes and saves. Outcomes reach the caller through
 * deliver(); an Error caught on the way is logged and becomes false or an absent list.
 */
#include "platform/gamesvc/achievements.hpp"

#include <map>

#include <nlohmann/json.hpp>

#include "platform/gamesvc/detail/files.hpp"
#include "platform/gamesvc/detail/json_problem.hpp"
#include "platform/gamesvc/detail/state.hpp"
#include "platform/gamesvc/error.hpp"

namespace gamesvc {
namespace fs = std::filesystem;
using nlohmann::json;

// All or nothing: the first bad entry throws, with its place in the message, such as "[2].points"
// for the third entry. Unknown keys are ignored and repeated ids are accepted, since find()
// settles those.
std::vector<AchievementDefinition> parse_achievement_definitions(std::string_view json_text,
                                                                 std::string_view source) {
  const std::string where(source);
  const json doc = detail::parse_json(json_text, where);
  if (!doc.is_array()) throw Error(where + ": must be a JSON array of achievements");
  std::vector<AchievementDefinition> out;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const std::string place = where + ": [" + std::to_string(i) + "]";
    const json& e = doc[i];
    if (!e.is_object()) throw Error(place + ": must be an object");
    auto text = [&](const char* key, bool non_empty) {
      if (!e.contains(key) || !e[key].is_string() || (non_empty && e[key].get<std::string>().empty()))
        throw Error(place + "." + key + ": must be a" + (non_empty ? " non-empty" : "") + " string");
      return e[key].get<std::string>();
    };
    // A missing flag means false; only a value of the wrong type is an error.
    auto flag = [&](const char* key) {
      if (!e.contains(key)) return false;
      if (!e[key].is_boolean()) throw Error(place + "." + key + ": must be true or false");
      return e[key].get<bool>();
    };
    AchievementDefinition d;
    d.id = text("id", true);
    d.title = text("title", false);
    d.description = text("description", false);
    // The type is tested before the value is read, and the range is checked as long long, so a
    // number too big for int is refused before the narrowing below.
    if (!e.contains("points") || !e["points"].is_number_integer() || e["points"].get<long long>() < 0 ||
        e["points"].get<long long>() > 1000)
      throw Error(place + ".points: must be an integer from 0 to 1000");
    d.points = e["points"].get<int>();
    d.incremental = flag("incremental");
    d.hidden = flag("hidden");
    if (d.incremental) {
      if (!e.contains("total_steps") || !e["total_steps"].is_number_integer() ||
          e["total_steps"].get<long long>() < 1 || e["total_steps"].get<long long>() > 100000)
        throw Error(place + ".total_steps: an incremental achievement needs 1 to 100000 steps");
      d.total_steps = e["total_steps"].get<int>();
    } else if (e.contains("total_steps")) {
      // Steps on a plain achievement are rejected, not ignored, so a forgotten "incremental" flag
      // shows up at load time.
      throw Error(place + ".total_steps: only an incremental achievement has steps");
    }
    out.push_back(std::move(d));
  }
  return out;
}

const std::vector<AchievementDefinition>* detail::State::achievement_definitions() {
  if (!definitions_read) {
    // Set before the read, so a failure is remembered too: a missing or malformed file is logged
    // once, and later calls return nullptr without trying again.
    definitions_read = true;
    if (env.achievements_file.empty()) {
      // No configured file gives an empty list, not a null one, so a signed-in user gets an empty
      // result instead of an absent one.
      definitions.emplace();
    } else {
      try {
        const auto text = detail::read_file(env.achievements_file);
        if (!text) throw Error(env.achievements_file.string() + ": no such file");
        definitions = parse_achievement_definitions(*text, env.achievements_file.string());
      } catch (const Error& e) {
        log(LogLevel::Error, std::string("no achievements: ") + e.what());
      }
    }
  }
  return definitions ? &*definitions : nullptr;
}

namespace {

struct Progress {
  int steps = 0;
  bool completed = false;
};
using ProgressMap = std::map<std::string, Progress>;

// Dereferences the user, so callers must have checked that somebody is signed in.
fs::path progress_file(const detail::State& st) {
  return st.account_folder(st.user->subject) / "achievements.json";
}

ProgressMap load_progress(const detail::State& st) {
  const fs::path file = progress_file(st);
  const auto text = detail::read_file(file);
  ProgressMap out;
  // No file yet means no progress, which is not an error.
  if (!text) return out;
  try {
    const json doc = json::parse(*text);
    if (!doc.is_object()) throw Error(file.string() + ": must be a JSON object");
    for (const auto& [id, v] : doc.items())
      out[id] = Progress{v.at("steps").get<int>(), v.at("completed").get<bool>()};
  } catch (const json::parse_error& e) {
    throw Error(file.string() + ": " + detail::json_problem(e));
  } catch (const json::exception& e) {
    throw Error(file.string() + ": " + e.what());
  }
  return out;
}

// Replaces the whole file, so the map must be the one load_progress() returned plus the change;
// anything left out is lost. Entries whose id has no definition are carried along. Mode 0600
// limits the file to its owner.
void save_progress(const detail::State& st, const ProgressMap& progress) {
  json doc = json::object();
  for (const auto& [id, p] : progress) doc[id] = {{"steps", p.steps}, {"completed", p.completed}};
  detail::write_file_atomic(progress_file(st), doc.dump(2) + "\n", 0600);
}

const AchievementDefinition* find(const std::vector<AchievementDefinition>& defs, const std::string& id) {
  for (const auto& d : defs)
    if (d.id == id) return &d;  // the first definition of an id is the one that counts
  return nullptr;
}

// Shared by increment and unlock: applies `change` to one achievement's progress and saves it.
template <typename Change>
bool update(detail::State& st, const std::string& id, const char* what, Change change) {
  if (!st.user) {
    st.debug_log(std::string(what) + ": nobody is signed in");
    return false;
  }
  const auto* defs = st.achievement_definitions();
  const AchievementDefinition* def = defs ? find(*defs, id) : nullptr;
  if (!def) {
    st.log(LogLevel::Warning, std::string(what) + ": no achievement " + id);
    return false;
  }
  try {
    ProgressMap progress = load_progress(st);
    // Creates a zero entry for an id not seen before. If the change is refused, the return below
    // comes before the save, so that entry never reaches the file.
    Progress& p = progress[id];
    if (!change(*def, p)) return false;
    save_progress(st, progress);
    return true;
  } catch (const Error& e) {
    st.log(LogLevel::Error, std::string(what) + ": " + e.what());
    return false;
  }
}

}  // namespace

Achievements::Achievements(std::shared_ptr<detail::State> state) : state_(std::move(state)) {}

void Achievements::load_descriptions(DescriptionsCallback callback) {
  auto& st = *state_;
  std::optional<std::vector<AchievementDescription>> list;
  const auto* defs = st.achievement_definitions();
  if (st.user && defs) {
    try {
      const ProgressMap progress = load_progress(st);
      // Filled only after the load succeeded: an absent list means no user, no definitions or an
      // unreadable file, while an empty one means there was nothing to show.
      list.emplace();
      for (const auto& d : *defs) {
        const auto p = progress.find(d.id);
        // A hidden achievement stays out until it is completed; partial progress does not reveal
        // it.
        if (d.hidden && (p == progress.end() || !p->second.completed)) continue;
        list->push_back({d.id, d.title, d.description, d.points, d.incremental, d.total_steps});
      }
    } catch (const Error& e) {
      st.log(LogLevel::Error, std::string("cannot load achievements: ") + e.what());
    }
  }
  st.debug_log(list ? "loaded " + std::to_string(list->size()) + " achievement descriptions"
                    : "no achievement descriptions");
  st.deliver([callback = std::move(callback), list = std::move(list)] { callback(list); });
}

void Achievements::load_achievements(ProgressCallback callback) {
  auto& st = *state_;
  std::optional<std::vector<AchievementProgress>> list;
  const auto* defs = st.achievement_definitions();
  if (st.user && defs) {
    try {
      const ProgressMap progress = load_progress(st);
      list.emplace();
      // Walks the saved progress, not the definitions, so results come in id order and untouched
      // achievements are left out.
      for (const auto& [id, p] : progress) {
        const AchievementDefinition* d = find(*defs, id);
        if (!d || (p.steps == 0 && !p.completed)) continue;
        // 3 of 8 steps gives 37.5. A completed entry reports 100 whatever its step count, which
        // matters if the definition's total has since grown.
        const double percent = p.completed ? 100.0 : 100.0 * static_cast<double>(p.steps) / d->total_steps;
        list->push_back({id, percent, p.completed, p.steps, d->total_steps});
      }
    } catch (const Error& e) {
      st.log(LogLevel::Error, std::string("cannot load achievements: ") + e.what());
    }
  }
  st.deliver([callback = std::move(callback), list = std::move(list)] { callback(list); });
}

void Achievements::show_ui() {
  if (!state_->user) {
    state_->debug_log("achievements screen: nobody is signed in");
    return;
  }
  ++state_->ui_shown;
  state_->debug_log("achievements screen shown");
}

int Achievements::ui_shown_count() const { return state_->ui_shown; }

void Achievements::increment(const std::string& id, int steps, ResultCallback callback) {
  const bool ok =
      steps >= 1 && update(*state_, id, "increment", [&](const AchievementDefinition& d, Progress& p) {
        if (!d.incremental) return false;
        // Counting past completion succeeds and leaves the steps as they are.
        if (p.completed) return true;
        // The sum is made in long long so that a huge step count cannot overflow, then capped: 8 +
        // 5 of 10 is stored as 10 and completes the achievement.
        p.steps =
            static_cast<int>(std::min<long long>(d.total_steps, static_cast<long long>(p.steps) + steps));
        p.completed = p.steps >= d.total_steps;
        return true;
      });
  // Delivered on failure as well; by now the save is over, so a true result means the progress was
  // written.
  state_->deliver([callback = std::move(callback), ok] {
    if (callback) callback(ok);
  });
}

void Achievements::unlock(const std::string& id, ResultCallback callback) {
  // Works on incremental achievements too, jumping straight to the full step count. Unlocking
  // again stores the same values and succeeds.
  const bool ok = update(*state_, id, "unlock", [](const AchievementDefinition& d, Progress& p) {
    p.steps = d.total_steps;
    p.completed = true;
    return true;
  });
  state_->deliver([callback = std::move(callback), ok] {
    if (callback) callback(ok);
  });
}

}  // namespace gamesvc
