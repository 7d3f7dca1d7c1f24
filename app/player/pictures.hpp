#pragma once
// The player's pictures: the screen drawn by the renderer after each step of a session, a
// browser report of the steps (`tazo play --screenshots DIR`), and one picture of the screen
// at the end of a session (`tazo render`).
#include "platform/engine/log.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tazo::player {

struct PictureOptions {
  std::string screenshots_dir;  // a PNG after every step, and report.html
  std::string final_picture;    // the screen at the end of the session
  int width = 540;              // pixels; the height follows the screen's aspect
  int compression = 1;          // PNG level: fast by default
};

class Pictures {
 public:
  // Makes the renderer and the folder; throws std::runtime_error with a clear message when
  // either cannot be had (no EGL display, say).
  Pictures(const PictureOptions& options, const std::string& assets_dir, int screen_width, int screen_height);
  ~Pictures();
  Pictures(const Pictures&) = delete;
  Pictures& operator=(const Pictures&) = delete;

  static bool Available();  // whether this build can draw at all

  // Once the app's engine exists: the camera of its run paints the views that have no
  // picture of their own (a scripted or recorded camera).
  void attach_camera();

  // After a step: its picture, and its entry in the report with the log lines written since
  // the step before.
  void step(int line, const std::string& command, bool ok, const std::string& message,
            const std::string& screen_text);
  // Writes the report and the final picture; false and `error` when one cannot be written.
  bool finish(bool passed, std::string& error);

  const std::string& report_path() const { return report_path_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string report_path_;
};

// The camera picture while the app is drawn: a camera with frames of its own keeps them, and a
// scripted or recorded view gets what a camera would see of it (the medallion pictures at their
// poses over a table top). Undone when it goes.
class CameraPictures {
 public:
  explicit CameraPictures(const std::string& assets_dir);
  ~CameraPictures();
  CameraPictures(const CameraPictures&) = delete;
  CameraPictures& operator=(const CameraPictures&) = delete;
  // Once the app's engine exists (a new engine starts a new camera).
  void attach();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "007-press-DeckButton.png": the step's number and its command, in characters any file
// system takes.
std::string StepFileName(int step, const std::string& command);
// Text made safe for HTML.
std::string HtmlEscape(const std::string& text);

}  // namespace tazo::player
