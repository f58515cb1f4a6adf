#pragma once

// The addon's functions as portable code over the workspace and accessibility
// services: the same bodies serve every backend, and the JavaScript glue
// (addon.cpp) only converts arguments and results.
#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/accessibility.h"
#include "platform/workspace.h"

namespace orvane::pane_addon {

// The focused window of the frontmost application, as getFocusedWindow()
// reports it: points in global coordinates, passed through as read.
struct FocusedWindow {
  pid_t pid = 0;
  std::string title;
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const FocusedWindow&) const = default;
};

// Nothing without a frontmost application or without a readable focused
// window. Title: the window's, else the application's name, else "Unknown";
// a missing position or size leaves that pair at 0, 0.
std::optional<FocusedWindow> getFocusedWindow(platform::Workspace& workspace,
                                              platform::Accessibility& ax);

// Holds the frontmost application's focused window in `capturedWindow`,
// releasing the one held before first, so a capture that fails leaves none.
bool captureTargetWindow(platform::Workspace& workspace, platform::Accessibility& ax,
                         platform::ElementRef& capturedWindow);

// Sets the held window's position; false with none held or when the window
// does not take it. The window stays held either way.
bool moveTargetWindow(platform::Accessibility& ax, const platform::ElementRef& capturedWindow,
                      double x, double y);

void releaseTargetWindow(platform::ElementRef& capturedWindow);

// Sets the position of the focused window of process `pid`, frontmost or not.
bool moveWindow(platform::Accessibility& ax, pid_t pid, double x, double y);

}  // namespace orvane::pane_addon
