#pragma once

#include <memory>

#include "platform/accessibility.h"
#include "platform/workspace.h"

namespace orvane::platform {

// The screen-recording permission.
class ScreenRecording {
 public:
  virtual ~ScreenRecording() = default;
  // Asks for the permission (the platform may ask the user); true when it is
  // granted.
  virtual bool requestAccess() = 0;
};

// What inspecting and moving other applications' windows needs, made together
// so that a backend can serve them from one connection: one that lives inside
// another program's process (the addon) opens one display connection, lazily,
// and no more.
struct WindowServices {
  std::unique_ptr<Workspace> workspace;
  std::unique_ptr<Accessibility> accessibility;
  std::unique_ptr<ScreenRecording> screenRecording;
};

// The backend's window services (defined once per backend). Used from one
// thread at a time.
WindowServices makeWindowServices();

}  // namespace orvane::platform
