/*
 * Implements the window functions over the workspace and accessibility services. Every lookup
 * reads AXFocusedWindow from the application element of a process id. getFocusedWindow turns that
 * window into a record with fallbacks. captureTargetWindow stores one element reference in a slot
 * the caller owns, moveTargetWindow writes through it and releaseTargetWindow empties it.
 */
#include "window_control.h"

#include "common/accessibility_reads.h"

namespace orvane::pane_addon {
namespace {

constexpr const char* kUnknownTitle = "Unknown";

bool setPosition(platform::Accessibility& ax, const platform::ElementRef& window, double x,
                 double y) {
  // Any result other than kAttributeSet, such as a refusal, is reported as false.
  return ax.setAttributeValue(window, "AXPosition", platform::Point{x, y}) ==
         platform::kAttributeSet;
}

}  // namespace

std::optional<FocusedWindow> getFocusedWindow(platform::Workspace& workspace,
                                              platform::Accessibility& ax) {
  auto app = workspace.frontmostApplication();
  if (!app) return std::nullopt;
  const platform::ElementRef appElement = ax.applicationElement(app->processIdentifier);
  const platform::ElementRef window = readElement(ax, appElement, "AXFocusedWindow");
  if (!window) return std::nullopt;

  FocusedWindow record;
  record.pid = app->processIdentifier;
  // An empty title is a title: it does not fall back.
  if (auto title = readText(ax, window, "AXTitle")) {
    record.title = std::move(*title);
  } else {
    record.title = app->localizedName.value_or(kUnknownTitle);
  }
  // Each pair defaults on its own: a window with a size but no position reports 0, 0 with its real
  // width and height.
  const auto position = readPoint(ax, window, "AXPosition").value_or(platform::Point{});
  const auto size = readSize(ax, window, "AXSize").value_or(platform::Size{});
  record.x = position.x;
  record.y = position.y;
  record.width = size.width;
  record.height = size.height;
  return record;
}

bool captureTargetWindow(platform::Workspace& workspace, platform::Accessibility& ax,
                         platform::ElementRef& capturedWindow) {
  capturedWindow.reset();
  auto app = workspace.frontmostApplication();
  if (!app) return false;
  capturedWindow =
      readElement(ax, ax.applicationElement(app->processIdentifier), "AXFocusedWindow");
  return capturedWindow != nullptr;
}

bool moveTargetWindow(platform::Accessibility& ax, const platform::ElementRef& capturedWindow,
                      double x, double y) {
  // With nothing held, the function returns false without calling the accessibility service.
  return capturedWindow && setPosition(ax, capturedWindow, x, y);
}

void releaseTargetWindow(platform::ElementRef& capturedWindow) { capturedWindow.reset(); }

// Leaves the captured slot alone, and finds the window afresh on each call.
bool moveWindow(platform::Accessibility& ax, pid_t pid, double x, double y) {
  const platform::ElementRef window =
      readElement(ax, ax.applicationElement(pid), "AXFocusedWindow");
  return window && setPosition(ax, window, x, y);
}

}  // namespace orvane::pane_addon
