// What the addon needs inside the host's process: the workspace, accessibility
// and the screen-recording permission. Nothing here holds a connection of its
// own, so nothing is opened until a call needs it.
#include "macos_services.h"
#include "platform/window_services.h"

namespace orvane::platform::macos {
namespace {

class CGScreenRecording final : public ScreenRecording {
 public:
  // May show the system's prompt the first time; true when access is granted.
  bool requestAccess() override {
    @autoreleasepool {
      return CGRequestScreenCaptureAccess();
    }
  }
};

}  // namespace
}  // namespace orvane::platform::macos

namespace orvane::platform {

WindowServices makeWindowServices() {
  return {makeWorkspace(), makeAccessibility(), std::make_unique<macos::CGScreenRecording>()};
}

}  // namespace orvane::platform
