#pragma once
// The plain C interface of the video and camera plug-in. Reading a video file or a live camera
// needs OpenCV's capture back ends, which bring some two hundred shared libraries (codecs,
// streaming frameworks, camera drivers); they live in a plug-in that is opened on the first
// video or camera, so that nothing else pays for loading them. Only C types cross it.
#include <stddef.h>

extern "C" {

// One BGR frame, 8 bits a channel; valid until the next call on its capture.
struct TazoCaptureFrame {
  const unsigned char* data;
  int width;
  int height;
  size_t stride;
};

struct TazoCaptureApi {
  int version;  // kTazoCaptureApiVersion of the plug-in's build
  // A capture, or null with a message in `error` (always NUL-terminated).
  void* (*open_file)(const char* path, char* error, size_t error_size);
  void* (*open_camera)(int index, int width, int height, char* error, size_t error_size);
  // 1: a frame; 0: the end of a video; -1: an error, said in `error`.
  int (*read)(void* capture, TazoCaptureFrame* frame, char* error, size_t error_size);
  void (*close)(void* capture);
};

// The plug-in's one exported symbol.
const TazoCaptureApi* tazo_capture_api(void);
}

inline constexpr int kTazoCaptureApiVersion = 1;
inline constexpr const char* kTazoCapturePluginName = "libtazo_video_capture.so";
