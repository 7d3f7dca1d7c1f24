#pragma once
// The app in the page: the engine on real time with the app's scenes, the data folder in the
// browser's storage, the browser's camera at the AR seam, the page's pointer events as
// touches, and what the page's tests read (the screen, the log lines, the frame times).
#include "app/web/page_log.hpp"
#include "app/web/storage_sync.hpp"
#include "app/web/touch_input.hpp"
#include "content/content_pack.hpp"

#include <memory>
#include <string>
#include <vector>

namespace engine {
class Engine;
}

namespace tazo::web {

struct WebAppOptions {
  std::string data_folder = "/data";                // loaded from IndexedDB by the page
  std::string assets_folder = "/assets";            // the packed assets of the page's .data file
  std::string account_email = "player@tazo.local";  // a first visit's games-services account
  bool account_given = false;                       // named by the page (?account=)
  std::string account_name = "Player";
  std::string origin;  // the page's own origin: the game server and the sign-in service
};

class WebApp {
 public:
  explicit WebApp(WebAppOptions options);
  ~WebApp();
  WebApp(const WebApp&) = delete;
  WebApp& operator=(const WebApp&) = delete;

  // The content pack and the engine with the app's scenes; false and `error` when the app
  // cannot start.
  bool start(std::string& error);
  // One animation frame: the input since the last one, the frame, its picture, the storage.
  void frame(const std::vector<PointerEvent>& events, bool back);
  // The page is hidden or closing: what was written goes to storage now.
  void flush_storage();
  // The app asked to quit (a warning panel's Quit button): the page stops its frames.
  bool quit_requested() const;

  std::string screen_json() const;
  const PageLog& log() const { return log_; }
  const FrameTimes& times() const { return times_; }

 private:
  struct Drawing;
  WebAppOptions o_;
  content::ContentPack pack_;
  PageLog log_;
  FrameTimes times_;
  TouchInput touches_;
  StorageSync storage_;
  int log_sink_ = -1;
  std::unique_ptr<engine::Engine> engine_;
  std::unique_ptr<Drawing> drawing_;
};

}  // namespace tazo::web
