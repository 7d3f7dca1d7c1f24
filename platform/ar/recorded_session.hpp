#pragma once
// Recorded sessions: a folder the camera can be started from, holding what was in view in
// each frame of a recording.
//
// The folder holds one text file, "session.txt" (UTF-8, lines separated by "\n" or "\r\n"):
//
//   tazo-session 1                         first line: the format and its version
//   # a comment                            blank lines and lines starting with '#' are skipped
//   frame [N]                              starts a frame; with N (1..100000) the same view
//                                          repeats for N frames
//   see NAME x y z [rx ry rz]              NAME is in view in this frame, at position x y z
//                                          (camera space) turned by Euler degrees rx ry rz
//   see NAME m0 m1 ... m15                 ... or at this column-major 4x4 pose
//   points x y z [x y z ...]               feature points of this frame (camera space)
//
// NAME is a marker name (no blanks). Numbers are decimal, finite. "see" and "points" belong
// to the latest "frame"; a frame without "see" has nothing in view. After the last frame the
// camera keeps running with nothing in view. At most 1,000,000 frames in all, and a file of
// at most 64 MiB.
#include "platform/ar/recognition_source.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ar {

inline constexpr const char* kSessionFileName = "session.txt";

// A malformed session; the message starts with "<source>:<line>: ".
class SessionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RecordedSession {
  struct Run {
    int frames = 1;
    CameraFrame frame;
  };
  std::vector<Run> runs;
  long total_frames() const;
};

RecordedSession ParseRecordedSession(std::string_view text, std::string_view source_name);
// Reads <folder>/session.txt; throws SessionError when it is missing or malformed.
RecordedSession ReadRecordedSession(const std::string& folder);
// The text form that ParseRecordedSession reads back.
std::string FormatRecordedSession(const RecordedSession& session);

// Plays a session frame by frame.
class RecordedSessionSource : public RecognitionSource {
 public:
  explicit RecordedSessionSource(RecordedSession session) : session_(std::move(session)) {}
  // A live source's view keeps going while the camera is stopped; so does a recording:
  // stopping and starting the camera goes on where it was (starting the camera from the
  // folder again makes a new source that plays from the start).
  CameraFrame next_frame() override;
  bool finished() const { return run_ >= session_.runs.size(); }

 private:
  RecordedSession session_;
  std::size_t run_ = 0;
  int played_in_run_ = 0;
};

}  // namespace ar
