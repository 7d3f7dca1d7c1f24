#pragma once
// The browser's camera as the device camera: getUserMedia (640x480, the rear camera where
// there is one), each frame's pixels copied into the app's memory and handed to the recogniser
// registered at the AR layer's seam, which also makes them the camera picture.
//
// The page asks for the camera when it starts. Until the browser answers, the camera's frames
// are black; when the person refuses, or there is no camera (none at all, or a page that is
// neither https nor localhost, where browsers offer none), the app takes its own path for a
// camera that is not available: the permission reads refused, or the device has no camera.
#include "platform/ar/image_recognition.hpp"
#include "platform/vision/frame_source.hpp"

#include <memory>

namespace tazo::web {

enum class CameraState { Asking, On, Refused, Missing };

CameraState BrowserCameraState();
// Asks the browser for the camera; the answer is applied to the running app when it comes.
void RequestBrowserCamera();
// Once the app's engine exists: what the browser has said so far reaches the app.
void ApplyBrowserCameraState();
// Whether the camera has a picture that has not been read yet, or has ended.
bool BrowserCameraHasNewPicture();

// The latest picture of the browser's camera, BGR; black frames while it is asked for, and the
// end of the frames once it is refused or gone.
std::unique_ptr<vision::FrameSource> OpenBrowserCamera();

// The OpenCV recogniser, its camera the browser's.
std::shared_ptr<ar::ImageRecognition> MakeBrowserImageRecognition();

}  // namespace tazo::web
