// tazo-web: the app in the page. The page (page/index.html, page/tazo-page.js) loads the data
// folder from the browser's storage, then this program starts the app and runs a frame on each
// of the browser's animation frames. The page's events and its test contract reach the app
// through the functions exported below.
#include "app/web/browser_camera.hpp"
#include "app/web/page_options.hpp"
#include "app/web/web_app.hpp"

#include <emscripten.h>
#include <emscripten/html5.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

std::unique_ptr<tazo::web::WebApp> g_app;
std::vector<tazo::web::PointerEvent> g_events;
bool g_back = false;
bool g_first_frame = true;
std::string g_answer;  // what the last exported query returned; valid until the next one

// Bounds on what the page hands over: a page script can send anything.
constexpr std::size_t kMaxQueuedEvents = 4096;

void Frame() {
  g_app->frame(g_events, g_back);
  g_events.clear();
  g_back = false;
  if (g_app->quit_requested()) {
    // As the app on a phone ends: no more frames, its data on its way to storage.
    g_app->flush_storage();
    emscripten_cancel_main_loop();
    MAIN_THREAD_EM_ASM({ Module.tazoQuit(); });
    return;
  }
  if (g_first_frame) {
    g_first_frame = false;
    MAIN_THREAD_EM_ASM({ Module.tazoFirstFrame(); });
  }
}

std::string PageText(int which) {
  char* text = reinterpret_cast<char*>(static_cast<std::intptr_t>(EM_ASM_INT(
      {
        const text = $0 == 0 ? Module.tazoPage.account : location.origin;
        const len = lengthBytesUTF8(text) + 1;
        const ptr = _malloc(len);
        stringToUTF8(text, ptr, len);
        return ptr;
      },
      which)));
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

void Fail(const std::string& why) {
  MAIN_THREAD_EM_ASM({ Module.tazoFailed(UTF8ToString($0)); }, why.c_str());
}

}  // namespace

extern "C" {

// kind: 0 down, 1 move, 2 up, 3 cancel; x, y in the app's screen pixels from the bottom left.
EMSCRIPTEN_KEEPALIVE void tazo_web_pointer(int kind, int pointer, float x, float y) {
  if (kind < 0 || kind > 3 || g_events.size() >= kMaxQueuedEvents) return;
  if (!(x == x) || !(y == y)) return;  // NaN
  g_events.push_back({static_cast<tazo::web::PointerEvent::Kind>(kind), pointer, engine::Vec2{x, y}});
}

// A wheel turned by `notches` (up is positive) with the pointer at x, y.
EMSCRIPTEN_KEEPALIVE void tazo_web_wheel(float x, float y, float notches) {
  if (g_events.size() >= kMaxQueuedEvents || !(x == x) || !(y == y) || !(notches == notches)) return;
  g_events.push_back({tazo::web::PointerEvent::Kind::Wheel, 0, engine::Vec2{x, y}, notches});
}

EMSCRIPTEN_KEEPALIVE void tazo_web_back() { g_back = true; }

EMSCRIPTEN_KEEPALIVE void tazo_web_hidden() {
  if (g_app) g_app->flush_storage();
}

EMSCRIPTEN_KEEPALIVE const char* tazo_web_screen() {
  g_answer = g_app ? g_app->screen_json() : "null";
  return g_answer.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* tazo_web_log(int from) {
  nlohmann::json lines = nlohmann::json::array();
  if (g_app) {
    const auto& all = g_app->log().lines();
    // `from` counts every line since the start, dropped ones too.
    const std::size_t dropped = g_app->log().dropped();
    std::size_t i =
        from > 0 && static_cast<std::size_t>(from) > dropped ? static_cast<std::size_t>(from) - dropped : 0;
    for (; i < all.size(); ++i) lines.push_back(all[i]);
  }
  g_answer = lines.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return g_answer.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* tazo_web_stats() {
  nlohmann::json j{{"frames", 0}, {"frameMs", nlohmann::json::array()}};
  if (g_app) {
    j["frames"] = g_app->times().frames();
    j["frameMs"] = g_app->times().recent();
  }
  g_answer = j.dump();
  return g_answer.c_str();
}
}

int main() {
  tazo::web::WebAppOptions o;
  const std::string email = PageText(0);
  if (!email.empty()) {
    if (!tazo::web::PlausibleEmail(email)) {
      Fail("?account=: not an e-mail address");
      return 1;
    }
    o.account_email = email;
    o.account_given = true;
  }
  o.origin = PageText(1);
  tazo::web::RequestBrowserCamera();
  g_app = std::make_unique<tazo::web::WebApp>(o);
  std::string error;
  if (!g_app->start(error)) {
    Fail(error);
    return 1;
  }
  // Unwinds main without ending the runtime: the frames run from here on.
  emscripten_set_main_loop(Frame, 0, true);
  return 0;
}
