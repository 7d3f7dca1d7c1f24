// Every verb of the session scripts: its forms and help, how its words are read and checked,
// and what it does, one beside the other.
#include "app/player/verbs.hpp"

#include "account/manager/account_manager.hpp"
#include "app/player/driver.hpp"
#include "app/player/screen.hpp"
#include "app/scenes/scene_building.hpp"
#include "app/scenes/scenes.hpp"
#include "platform/ar/camera.hpp"
#include "platform/ar/tracker.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/physics.hpp"
#include "platform/engine/ui.hpp"
#include "scan/ar/camera_helpers.hpp"

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

namespace tazo::player {
namespace {

using app::scene::kScreenH;
using app::scene::kScreenW;
using engine::Vec2;

std::string Fixed(double v, int decimals) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// An action made of a function: most verbs need no more.
class Run : public Action {
 public:
  // Each verb in the table keeps the default for `launches` except `signin`, which passes false.
  explicit Run(std::function<Outcome(Driver&)> fn, bool launches = true)
      : fn_(std::move(fn)), launches_(launches) {}
  Outcome run(Driver& d) const override { return fn_(d); }
  bool launches() const override { return launches_; }

 private:
  std::function<Outcome(Driver&)> fn_;
  bool launches_;
};

std::shared_ptr<const Action> Make(std::function<Outcome(Driver&)> fn, bool launches = true) {
  return std::make_shared<Run>(std::move(fn), launches);
}

// X and Y are read in separate statements because `Words` hands out the words in order. Both are
// bounded by the screen size, edges included.
Vec2 ReadPoint(Words& w, const char* x, const char* y) {
  const double px = w.number(x, 0, kScreenW);
  const double py = w.number(y, 0, kScreenH);
  return {static_cast<float>(px), static_cast<float>(py)};
}

// An omitted FRAMES is recognised by there being no words left, so it has to be the last word of a
// command and be read last.
int ReadFrames(Words& w, int fallback) { return w.done() ? fallback : w.whole("FRAMES", 1, kMaxFrames); }

// ---- what a step did, for the transcript ----

// How often each animator has played so far, switched on or not, to tell which pose a touch
// started (a character may be switched off by the time the touch's frames are over).
std::vector<std::pair<engine::Ref<engine::Animator>, int>> AnimatorPlays() {
  std::vector<std::pair<engine::Ref<engine::Animator>, int>> plays;
  for (auto* root : engine::Engine::current().root_objects())
    for (auto* a : root->get_components_in_children<engine::Animator>(true))
      plays.emplace_back(a, a->play_count());
  return plays;
}

// Compares the play counts taken before a step with those of now. It names the state an animator
// is in now, so of several poses played in between only the latest shows. The result is empty when
// nothing played.
std::string PosesPlayed(const std::vector<std::pair<engine::Ref<engine::Animator>, int>>& before) {
  std::string out;
  for (auto& [ref, count] : before) {
    // The reference may no longer resolve if the object went away during the step, for instance
    // with its scene.
    auto* a = ref.get();
    if (!a || a->play_count() == count) continue;
    out += (out.empty() ? "" : "; ") + a->current_state() + " played on " + a->game_object().name();
  }
  return out;
}

// Puts each parent's name in front, so `List` inside `Deck` inside `Canvas` gives
// "Canvas/Deck/List"; this tells apart scroll views that share a name.
std::string ObjectPath(const engine::GameObject& g) {
  std::string path = g.name();
  for (auto* p = g.parent(); p; p = p->parent()) path = p->name() + "/" + path;
  return path;
}

std::map<const engine::ScrollRect*, Vec2> ScrollOffsets() {
  std::map<const engine::ScrollRect*, Vec2> out;
  for (auto* s : engine::find_objects_of_type<engine::ScrollRect>())
    if (auto* content = s->content.get())
      if (auto* rect = content->get_component<engine::RectTransform>()) out[s] = rect->anchored_position();
  return out;
}

// Walks a fresh set of scroll views and uses the pointers in `before` only as keys to look up.
// They are not followed, so a view destroyed during the gesture does no harm.
std::string DescribeScroll(const std::map<const engine::ScrollRect*, Vec2>& before) {
  std::string out;
  for (auto& [s, at] : ScrollOffsets()) {
    auto it = before.find(s);
    out += (out.empty() ? "scroll offset: " : "; ") + ObjectPath(s->game_object()) + " content at (" +
           Fixed(at.x, 0) + ", " + Fixed(at.y, 0) + ")";
    // Compares the exact offsets while the text shows whole pixels, so a move of 0.3 from zero
    // prints "(0, 0) (was (0, 0))".
    if (it != before.end() && (it->second.x != at.x || it->second.y != at.y))
      out += " (was (" + Fixed(it->second.x, 0) + ", " + Fixed(it->second.y, 0) + "))";
    else out += " (unchanged)";
  }
  return out.empty() ? "no scroll view is on the screen" : out;
}

// Run after the gesture: `before` is the zoom read ahead of its first frame. The scene is searched
// for a `PinchZoom` first, since without one the pinch is not expected to change the zoom.
std::string DescribeZoom(float before) {
  auto& camera = ar::CameraDevice::instance();
  if (!engine::find_object_of_type<PinchZoom>())
    return "this scene has no PinchZoom: the camera's zoom stays " + Fixed(camera.zoom(), 0);
  std::string out = "camera zoom " + Fixed(camera.zoom(), 0) + " of at most " + Fixed(camera.max_zoom(), 0);
  if (camera.zoom() != before) out += " (was " + Fixed(before, 0) + ")";
  if (!camera.is_open()) out += "; the camera is not open";
  return out;
}

// ---- gestures ----

struct Gesture {
  // Hold and Pinch use both fingers; Drag uses only `from1` and `to1` and leaves the second pair
  // empty. For Hold the targets equal the starting points.
  enum class Kind { Hold, Drag, Pinch } kind;
  Vec2 from1, from2, to1, to2;
  int frames;
};

// Plays a gesture as one touch list per frame, then one more frame with the fingers lifted, so it
// takes `frames` + 1 frames in all. Scroll offsets and zoom are read before the first touch, to
// tell afterwards what the gesture changed.
Outcome RunGesture(Driver& d, const Gesture& g) {
  auto& in = d.engine().input();
  const bool two = g.kind != Gesture::Kind::Drag;
  const auto scroll = ScrollOffsets();
  const float zoom = ar::CameraDevice::instance().zoom();
  Vec2 last1 = g.from1, last2 = g.from2;
  for (int i = 0; i < g.frames && !d.quitting(); ++i) {
    // Runs from 0 on the first frame to exactly 1 on the last. With 10 frames, frame 3 has t =
    // 3/9, so a drag from x 100 to 400 is at 200. A single frame goes straight to the target,
    // which also avoids dividing by zero.
    const float t = g.frames == 1 ? 1.0f : static_cast<float>(i) / static_cast<float>(g.frames - 1);
    const Vec2 q1 = g.from1 + (g.to1 - g.from1) * t, q2 = g.from2 + (g.to2 - g.from2) * t;
    // The first frame reports Began even if the finger has already moved, as it does in a
    // one-frame gesture; afterwards a frame without movement is Stationary, which is what a held
    // finger gives.
    auto phase = [&](Vec2 moved) {
      return i == 0 ? engine::TouchPhase::Began
                    : (moved.length() > 0 ? engine::TouchPhase::Moved : engine::TouchPhase::Stationary);
    };
    std::vector<engine::Touch> touches{{0, q1, q1 - last1, phase(q1 - last1)}};
    if (two) touches.push_back({1, q2, q2 - last2, phase(q2 - last2)});
    in.feed_touches(touches);
    // Only the first finger goes down as the pointer, and only once; the second exists just in the
    // touch list.
    if (i == 0) in.feed_pointer_down(q1);
    last1 = q1;
    last2 = q2;
    d.step_frames(1);
  }
  // The empty list lifts the fingers, and the extra frame lets the engine see it. This also runs
  // when the loop stopped early because the session is quitting, so no touch is left down.
  in.feed_touches({});
  d.step_frames(1);
  if (g.kind == Gesture::Kind::Drag) return Outcome::Note(DescribeScroll(scroll));
  if (g.kind == Gesture::Kind::Pinch) return Outcome::Note(DescribeZoom(zoom));
  return {};
}

// ---- show ----

// Why the scan scene cannot see `marker` now; empty when it can.
std::string WhyUnseen(Driver& d, const std::string& marker) {
  const content::Medallion* medallion = nullptr;
  // Looks the marker up in the pack first: a misspelt name would otherwise be explained by the
  // scene or the camera, which are not at fault.
  for (auto& m : d.pack().medallions)
    if (m.marker_name == marker) medallion = &m;
  if (!medallion) return "the content pack has no medallion " + marker;
  const std::string& scene = d.engine().active_scene_name();
  if (scene != app::kScanScene) return "the scene is " + scene + "; only the scan scene looks at the camera";
  auto& tracker = ar::TrackerManager::instance();
  // All three must hold for the marker to be seen. The tests below then name the first cause that
  // applies, camera before tracker before data, as an open camera matters before a running tracker
  // does.
  if (tracker.is_loaded(marker) && tracker.running() && ar::CameraDevice::instance().is_open()) return {};
  if (!ar::CameraDevice::instance().is_open()) return "the camera is not open";
  if (!tracker.running()) return "the tracker is stopped";
  // From here on the camera is open and the tracker runs, so the only cause left is that this
  // marker is not among the loaded ones.
  const auto loaded = tracker.loaded_names();
  if (loaded.empty()) return "the scan scene has not loaded its tracker data yet";
  // The group is taken from the first loaded name, on the understanding that the scan scene loads
  // one rarity group at a time. If that name is not in the pack, the message falls back to the
  // number of loaded pictures.
  std::optional<int> group;
  for (auto& m : d.pack().medallions)
    if (m.marker_name == loaded.front()) group = m.rarity_group;
  return marker + " is in group " + std::to_string(medallion->rarity_group) + "; the scan scene loaded " +
         (group ? "group " + std::to_string(*group) : std::to_string(loaded.size()) + " other pictures");
}

// Shows the marker for exactly the frames it steps. A marker that nothing can see gives a note
// with the reason, not a failure, so a script that depends on the scan must check the result with
// `expect`.
Outcome RunShow(Driver& d, const std::string& marker, engine::Vec3 at, int frames) {
  if (d.live_camera())
    return Outcome::Fail("the device camera is camera " + std::to_string(d.options().camera) +
                         " (--camera): nothing can be shown to it");
  // In view while the command runs, not until some later tracker takes its frames.
  auto& live = ar::CameraDevice::instance().live();
  live.show(marker, engine::Mat4::translation(at), frames);
  d.step_frames(frames);
  live.hide(marker);
  // Asked after the frames have run, so the answer describes the scene, tracker and camera as they
  // are at the end of the command.
  const std::string why = WhyUnseen(d, marker);
  return why.empty() ? Outcome{} : Outcome::Note("nothing can see " + marker + ": " + why);
}

// ---- expect ----

struct Expectation {
  std::string kind, value;
  // Without a value the check is made once; with one it is repeated each frame until it holds or
  // that many seconds of app time have passed.
  std::optional<double> within;
};

using Check = std::optional<std::string> (*)(Driver&, const std::string& value, std::string& seen);

// Like the other checks, returns nothing when the expectation holds, else the reason, with `seen`
// filled with what was there instead. The screen is read anew on each call, so a repeated check
// sees the latest frame.
std::optional<std::string> ExpectText(Driver&, const std::string& v, std::string& seen) {
  Screen s = ReadScreen();
  if (s.has_text(v)) return std::nullopt;
  seen = s.to_text();
  return "no text \"" + v + "\" on the screen";
}

// Holds at once if the text has not appeared yet. With `within` it waits for a text to go away,
// not for one to stay away.
std::optional<std::string> ExpectNoText(Driver&, const std::string& v, std::string& seen) {
  Screen s = ReadScreen();
  if (!s.has_text(v)) return std::nullopt;
  seen = s.to_text();
  return "the text \"" + v + "\" is still on the screen";
}

std::optional<std::string> ExpectPanel(Driver&, const std::string& v, std::string& seen) {
  Screen s = ReadScreen();
  if (s.has_panel(v)) return std::nullopt;
  seen = s.to_text();
  return "no panel " + v + " is on";
}

std::optional<std::string> ExpectScene(Driver& d, const std::string& v, std::string& seen) {
  const std::string& scene = d.engine().active_scene_name();
  if (scene == v) return std::nullopt;
  seen = "  scene " + scene + "\n";
  return "the scene is not " + v;
}

// Only the device's own collection decides the check. The rest gathers evidence for a failure:
// whether the pack knows the marker, what the server said at log-in, and which unlock requests
// were sent, so that the step that went wrong can be told from the report.
std::optional<std::string> ExpectCollected(Driver& d, const std::string& v, std::string& seen) {
  auto* am = AccountManager::instance.get();
  if (am) {
    auto it = am->markerCollection.find(v);
    if (it != am->markerCollection.end() && it->second.isUnlocked) return std::nullopt;
  }
  std::ostringstream o;
  bool in_pack = false;
  for (auto& m : d.pack().medallions) in_pack |= m.marker_name == v;
  if (!in_pack) o << "  the content pack has no medallion " << v << "\n";
  if (!am) {
    o << "  the device: no AccountManager (the app has not started its account flow)\n";
  } else {
    std::size_t n = 0;
    // Adds each flag as 0 or 1, giving the number of unlocked entries for the "n of total
    // collected" text.
    for (auto& [k, m] : am->markerCollection) n += m.isUnlocked;
    auto it = am->markerCollection.find(v);
    o << "  the device's collection: "
      << (it == am->markerCollection.end() ? "no entry for " + v : v + " not collected") << " (" << n
      << " of " << am->markerCollection.size() << " collected)\n";
    const auto& flags = am->userData.userDetail.marker;
    // The server's flags have no names and are matched to `namaMarker` by position. The size of
    // the list stands for "not found".
    std::size_t index = am->namaMarker.size();
    for (std::size_t i = 0; i < am->namaMarker.size(); ++i)
      if (am->namaMarker[i] == v) index = i;
    o << "  the server's list at log-in: ";
    // The order of these tests matters: the pointer is tested before it is used, and the index is
    // compared with the number of flags before it reads one. A marker at position 7 with 5 flags
    // reports "shorter than the marker list (5 flags)".
    if (!flags) o << "none yet (no log-in answer)\n";
    else if (index == am->namaMarker.size()) o << v << " is not in the app's marker list\n";
    else if (index >= flags->size()) o << "shorter than the marker list (" << flags->size() << " flags)\n";
    else o << v << ((*flags)[index] ? " collected\n" : " not collected\n");
  }
  const auto sent = d.requests_with("marker_id", v);
  o << "  unlock requests for it in this session: " << (sent.empty() ? "none" : "");
  for (std::size_t i = 0; i < sent.size(); ++i) o << (i ? "; " : "") << sent[i];
  o << "\n";
  seen = o.str();
  return v + " is not collected";
}

// `from` is a line number counted from launch, as `Transcript::log_count()` gives it, not an index
// into the lines still kept.
std::optional<std::string> LogSince(Driver& d, const std::string& v, std::string& seen, std::uint64_t from,
                                    const char* since) {
  auto& t = d.transcript();
  if (t.logged(v, from)) return std::nullopt;
  constexpr std::size_t kShown = 20;
  // Asks for one line more than is shown: 21 lines coming back mean that there are more than 20,
  // which is what prints the "..." below.
  auto lines = t.logged_lines(from, kShown + 1);
  std::string s = "  lines logged " + std::string(since) + ":" + (lines.empty() ? " none\n" : "\n");
  for (std::size_t i = 0; i < lines.size() && i < kShown; ++i) s += "    " + lines[i] + "\n";
  if (lines.size() > kShown) s += "    ...\n";
  // Some lines of the range asked for have left the history, so the searched text may have been
  // logged and dropped. The report says so, to keep a failure from being read as proof that it was
  // not logged.
  if (from < t.forgotten())
    s += "  (the oldest " + std::to_string(t.forgotten()) + " lines are no longer kept)\n";
  seen = s;
  return "no log line holds \"" + v + "\"";
}

std::optional<std::string> ExpectLog(Driver& d, const std::string& v, std::string& seen) {
  // The range starts where the previous command began, so a line which that command caused is
  // found even if it was logged before this `expect` was read.
  return LogSince(d, v, seen, d.previous_command_log_start(), "since the previous command began");
}

std::optional<std::string> ExpectLogEver(Driver& d, const std::string& v, std::string& seen) {
  return LogSince(d, v, seen, 0, "since launch");
}

struct ExpectKind {
  std::string_view name;
  std::string_view value;  // what the value is called
  Check check;
};

// A new kind of expectation needs its row here. The list in the error messages of `ReadExpect`
// follows from this table, but the forms and help of `expect` in `kVerbs` are written out by hand
// and must be changed with it.
const std::vector<ExpectKind>& ExpectKinds() {
  static const std::vector<ExpectKind> kinds = {
      {"text", "\"T\"", ExpectText},
      {"no-text", "\"T\"", ExpectNoText},
      {"panel", "NAME", ExpectPanel},
      {"scene", "NAME", ExpectScene},
      {"collected", "MARKER", ExpectCollected},
      {"log", "\"T\"", ExpectLog},
      {"log-ever", "\"T\"", ExpectLogEver},
  };
  return kinds;
}

// Runs the check, and with `within` steps the app one frame at a time until it holds. A failure
// carries the reason and the `seen` of the last try, so the report shows the state at the end of
// the wait.
Outcome RunExpect(Driver& d, Check check, const Expectation& e, const std::string& text) {
  std::string seen;
  // The first try comes before any frame is stepped, so an expectation that already holds takes no
  // app time, and `within 0` is the same as a single check.
  auto failure = check(d, e.value, seen);
  if (failure && e.within) {
    const double start = d.engine().time(), end = start + *e.within;
    double next_note = start + 2.0;
    // The limit is measured on the engine's clock, not in real time. Stopping because of
    // `quitting()` or the limit leaves `failure` set, so both end as a failed expectation.
    while (failure && !d.quitting() && d.engine().time() < end) {
      const double before = d.engine().time();
      d.step_frames(1);
      if (d.engine().time() == before) break;  // the session's app time is used up
      failure = check(d, e.value, seen);
      // Notes are due 2, 4, 6 seconds after the start: the next one is counted from the last due
      // time and not from the present, so late frames do not make them drift. The seconds shown
      // are cut to whole ones, 2.016 giving "2 s".
      if (failure && d.engine().time() >= next_note) {
        d.note("still waiting (" + std::to_string(static_cast<int>(d.engine().time() - start)) +
               " s): " + text);
        next_note += 2.0;
      }
    }
  }
  if (!failure) return {};
  return Outcome::Fail("expect failed: " + *failure + "\n  what was there:\n" + seen);
}

// Reads KIND, VALUE and an optional `within SECONDS`, in that order. The kind is resolved to its
// function here, so an unknown one is reported when the script is read and not in the middle of a
// session.
std::shared_ptr<const Action> ReadExpect(Words& w) {
  std::string kinds;
  for (auto& k : ExpectKinds()) kinds += (kinds.empty() ? "" : ", ") + std::string(k.name);
  const std::string kind = w.word("what to expect (" + kinds + ")");
  const ExpectKind* found = nullptr;
  for (auto& k : ExpectKinds())
    if (k.name == kind) found = &k;
  // The code below follows `found` without another test, so it relies on `w.fail` not returning.
  if (!found) w.fail("expect what? '" + kind + "' is none of " + kinds);
  Expectation e;
  e.kind = kind;
  e.value = w.word(std::string(found->value));
  if (w.next_is("within")) {
    w.skip();
    e.within = w.number("SECONDS", 0, kMaxWaitSeconds);
  }
  w.end();
  Check check = found->check;
  // The check and the expectation are captured by value, because the action runs after this reader
  // and its `Words` are done.
  return std::make_shared<Run>([check, e](Driver& d) {
    std::string text = "expect " + e.kind + " \"" + e.value + "\"";
    return RunExpect(d, check, e, text);
  });
}

// ---- the table ----

const std::vector<VerbDef> kVerbs = {
    {"signin",
     {"signin ok [ACCOUNT]", "signin cancel", "signin fail \"REPORT\""},
     "how the next games-services sign-in ends: `ok` signs in ACCOUNT (the e-mail or subject id of an "
     "account "
     "on this device; default: the `--account` one), `cancel` as if the player closed the prompt, `fail` "
     "with "
     "the report REPORT",
     [](Words& w) -> std::shared_ptr<const Action> {
       // As in the other entries, all words are read and checked while the script is read; the
       // action keeps copies of the values and does not go back to `w`.
       const std::string kind = w.word("ok, cancel or fail");
       gamesvc::SignInOutcome outcome;
       if (kind == "ok")
         outcome = gamesvc::SignInOutcome::signed_in(w.done() ? std::string() : w.word("ACCOUNT"));
       else if (kind == "cancel") outcome = gamesvc::SignInOutcome::cancelled();
       else if (kind == "fail")
         outcome =
             gamesvc::SignInOutcome::failed(w.done() ? std::string("sign-in failed") : w.word("REPORT"));
       else w.fail("'" + kind + "': the sign-in ends ok, cancel or fail");
       w.end();
       return Make(
           [outcome](Driver& d) {
             // Only sets how the next sign-in will end. No frame is stepped, and the false below
             // marks it as a command that does not launch the app.
             d.set_sign_in(outcome);
             return Outcome{};
           },
           false);
     }},
    {"start",
     {"start"},
     "launch the app (implicit before the first other command)",
     [](Words& w) {
       w.end();
       return Make([](Driver& d) {
         d.step_frames(1);
         return Outcome{};
       });
     }},
    {"press",
     {"press NAME", "press NAME if-shown"},
     "press the button on the object called NAME (fails if it is not on screen; with if-shown a button "
     "that is not there is noted and passed over, e.g. a pop-up that shows only the first time)",
     [](Words& w) {
       const std::string name = w.word("NAME");
       // The option is looked at without being taken, so that any other word is left for `w.end()`
       // to deal with.
       const bool if_shown = w.next_is("if-shown");
       if (if_shown) w.skip();
       w.end();
       return Make([name, if_shown](Driver& d) {
         engine::GameObject* g = engine::find_game_object(name);
         auto* b = g ? g->get_component<engine::Button>() : nullptr;
         // `if-shown` excuses a missing button only. One that is there but refuses the press still
         // fails below, with or without the option.
         if (!b && if_shown) return Outcome::Note("no button " + name + " is on the screen; passed over");
         if (!b) return Outcome::Fail("no button " + name + " is on the screen");
         if (!b->click()) return Outcome::Fail("the button " + name + " does not take presses now");
         // One frame lets the app react to the press before the command ends and the screen is
         // written.
         d.step_frames(1);
         return Outcome{};
       });
     }},
    {"touch",
     {"touch X Y"},
     "one finger taps a screen point (pixels, origin bottom-left, screen 1080x1920): the button under it is "
     "pressed as it lifts; a touched character says which pose it played",
     [](Words& w) {
       const Vec2 p = ReadPoint(w, "X", "Y");
       w.end();
       return Make([p](Driver& d) {
         auto& in = d.engine().input();
         // Taken before the finger goes down, so that a pose started in either of the two frames
         // shows up as a higher play count.
         const auto before = AnimatorPlays();
         in.feed_touches({engine::Touch{0, p, {}, engine::TouchPhase::Began}});
         in.feed_pointer_down(p);  // the event system presses a button under it as the finger lifts
         d.step_frames(1);
         // The press and the lift need a frame each: with both in the same frame the engine would
         // not see the finger down.
         in.feed_touches({});
         d.step_frames(1);
         return Outcome::Note(PosesPlayed(before));
       });
     }},
    {"touch2",
     {"touch2 X1 Y1 X2 Y2 [FRAMES]"},
     "two fingers held still (default 1 frame)",
     [](Words& w) {
       // Braces evaluate their members from left to right, so the two `ReadPoint` calls take X1 Y1
       // and then X2 Y2. As arguments of an ordinary function call their order would not be fixed.
       Gesture g{Gesture::Kind::Hold, ReadPoint(w, "X1", "Y1"), ReadPoint(w, "X2", "Y2"), {}, {}, 1};
       // With targets equal to the starts the fingers do not move, and each frame after the first
       // reports them as Stationary.
       g.to1 = g.from1;
       g.to2 = g.from2;
       g.frames = ReadFrames(w, 1);
       w.end();
       return Make([g](Driver& d) { return RunGesture(d, g); });
     }},
    {"drag",
     {"drag X1 Y1 X2 Y2 [FRAMES]"},
     "one finger moves from the first point to the second (default 10 frames): once past the drag "
     "threshold it scrolls the scroll view it went down on (the decks scroll up and down, within their "
     "content) and presses no button; then the offset of each scroll view on the screen",
     [](Words& w) {
       // The second finger's points stay empty, as `RunGesture` feeds only the first finger for a
       // Drag.
       Gesture g{Gesture::Kind::Drag, ReadPoint(w, "X1", "Y1"), {}, ReadPoint(w, "X2", "Y2"), {}, 10};
       g.frames = ReadFrames(w, 10);
       w.end();
       return Make([g](Driver& d) { return RunGesture(d, g); });
     }},
    {"pinch",
     {"pinch X1 Y1 X2 Y2 TX1 TY1 TX2 TY2 [FRAMES]"},
     "two fingers move to new points (default 10 frames): the AR camera's zoom where the scene carries a "
     "`PinchZoom` (the scan scene does); then the camera's zoom",
     [](Words& w) {
       Gesture g{Gesture::Kind::Pinch, ReadPoint(w, "X1", "Y1"), ReadPoint(w, "X2", "Y2"), {}, {}, 10};
       // The targets are the next four words, so they must be read after both starting points and
       // before FRAMES.
       g.to1 = ReadPoint(w, "TX1", "TY1");
       g.to2 = ReadPoint(w, "TX2", "TY2");
       g.frames = ReadFrames(w, 10);
       w.end();
       return Make([g](Driver& d) { return RunGesture(d, g); });
     }},
    {"back",
     {"back"},
     "the back key",
     [](Words& w) {
       w.end();
       return Make([](Driver& d) {
         // The key is only queued as input here; the frame after it is what lets the app act on
         // it.
         d.engine().input().feed_back_key();
         d.step_frames(1);
         return Outcome{};
       });
     }},
    {"wait",
     {"wait SECONDS"},
     "let SECONDS of app time pass (at most 600)",
     [](Words& w) {
       const double s = w.number("SECONDS", 0, kMaxWaitSeconds);
       w.end();
       return Make([s](Driver& d) {
         d.step_seconds(s);
         return Outcome{};
       });
     }},
    {"frames",
     {"frames N"},
     "let N frames pass (at most 36000)",
     [](Words& w) {
       // Zero is accepted here, unlike in the FRAMES of the gestures, where at least one frame is
       // needed to put a finger down.
       const int n = w.whole("N", 0, kMaxFrames);
       w.end();
       return Make([n](Driver& d) {
         d.step_frames(n);
         return Outcome{};
       });
     }},
    {"show",
     {"show MARKER [at X Y Z] [FRAMES]"},
     "a medallion in front of the camera for FRAMES frames (default 1), at a camera-space position in metres "
     "(default 0 0 0.3: x right, y up, z ahead, up to 10 m); says why nothing can see it (not the scan "
     "scene, "
     "another rarity group, tracker data not loaded yet)",
     [](Words& w) {
       const std::string marker = w.word("MARKER");
       // This position is used when `at` is absent; the word after the marker is then read as
       // FRAMES. So "show M 30" shows it for 30 frames at 0.3 m, and "show M at 0 0 0.5 30" does
       // so at 0.5 m.
       engine::Vec3 at{0, 0, 0.3f};
       if (w.next_is("at")) {
         w.skip();
         at.x = static_cast<float>(w.number("X", -kMaxShowMetres, kMaxShowMetres));
         at.y = static_cast<float>(w.number("Y", -kMaxShowMetres, kMaxShowMetres));
         // X and Y may be negative, but Z starts at 0.01 so that the medallion stays in front of
         // the camera.
         at.z = static_cast<float>(w.number("Z", 0.01, kMaxShowMetres));
       }
       const int frames = ReadFrames(w, 1);
       w.end();
       return Make([marker, at, frames](Driver& d) { return RunShow(d, marker, at, frames); });
     }},
    {"session",
     {"session FOLDER", "session PHOTOS", "session VIDEO"},
     "play a recorded camera session (a folder with a `session.txt`; `platform/ar/recorded_session.hpp` "
     "gives "
     "its format), or a folder of photos (PNG or JPEG, in name order) or a video file through the image "
     "recogniser, into the camera, one frame per engine frame; each frame the camera takes is listed with "
     "the "
     "medallions in view and their pose. Ends after the last frame; fails when the camera takes no frame for "
     "600 frames (the scan scene is not tracking)",
     [](Words& w) {
       const std::string path = w.word("FOLDER");
       w.end();
       return Make([path](Driver& d) { return d.play_session(path); });
     }},
    {"pause",
     {"pause"},
     "the app goes to the background",
     [](Words& w) {
       w.end();
       return Make([](Driver& d) {
         // The frame after the change lets the app handle going to the background within this
         // command, so that what it logs is listed here.
         d.engine().set_paused(true);
         d.step_frames(1);
         return Outcome{};
       });
     }},
    {"resume",
     {"resume"},
     "the app comes back from the background",
     [](Words& w) {
       w.end();
       return Make([](Driver& d) {
         d.engine().set_paused(false);
         d.step_frames(1);
         return Outcome{};
       });
     }},
    {"expect",
     {"expect text \"T\"", "expect no-text \"T\"", "expect panel NAME", "expect scene NAME",
      "expect collected MARKER", "expect log \"T\"", "expect log-ever \"T\""},
     "check; add `within SECONDS` (at most 600) to wait for it. `log` looks for a line holding T among those "
     "logged since the previous command began, `log-ever` among all since launch. A failed expect prints "
     "what was there and ends the session with status 1",
     ReadExpect},
    {"screen",
     {"screen"},
     "print the screen, in full even when it is unchanged",
     [](Words& w) {
       w.end();
       // The action itself does nothing. The screen is written by `Transcript::end()` after the
       // command, whose `screen_always` argument makes it print the full text even when nothing
       // changed.
       return Make([](Driver&) { return Outcome{}; });
     }},
    {"quit",
     {"quit"},
     "end the app",
     [](Words& w) {
       w.end();
       return Make([](Driver& d) {
         d.quit();
         return Outcome{};
       });
     }},
};

// Drops the backticks that mark code in the help strings, for the plain-text help;
// `CommandTableMarkdown` keeps them.
std::string Plain(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '`') out += c;
  return out;
}

}  // namespace

const std::vector<VerbDef>& Verbs() { return kVerbs; }

// The pointer leads into the static table, so it stays valid while the program runs. An unknown
// name gives null, which the caller has to test.
const VerbDef* FindVerb(std::string_view name) {
  for (auto& v : kVerbs)
    if (v.name == name) return &v;
  return nullptr;
}

std::string ScriptHelpText() {
  std::string out = "Session script commands (one a line, '#' comments, \"quoted words\"):\n";
  for (auto& v : kVerbs) {
    std::string forms;
    for (auto f : v.forms) forms += (forms.empty() ? "" : " | ") + std::string(f);
    out += "  " + forms + "\n";
    // Wrapped at about 100 columns under the forms.
    std::istringstream words{Plain(v.help)};
    std::string word, line = "      ";
    while (words >> word) {
      // The space before the word is not counted, so a line can reach 101 characters.
      if (line.size() + word.size() > 100) {
        out += line + "\n";
        line = "      ";
      }
      // A length of 6 is the bare indent, so the first word gets no space in front. The number has
      // to match the six spaces that `line` starts with.
      line += (line.size() > 6 ? " " : "") + word;
    }
    out += line + "\n";
  }
  return out;
}

std::string CommandTableMarkdown() {
  std::string out = "| command | what it does |\n|---|---|\n";
  for (auto& v : kVerbs) {
    std::string forms;
    // Forms are separated by commas here, not by the " | " of the plain help, because a bar would
    // start a new cell in a Markdown table. Forms and help are inserted as they are, so they must
    // not contain one either.
    for (auto f : v.forms) forms += (forms.empty() ? "`" : ", `") + std::string(f) + "`";
    out += "| " + forms + " | " + std::string(v.help) + " |\n";
  }
  return out;
}

}  // namespace tazo::player
