#pragma once

#include <functional>
#include <memory>

#include "platform/workspace.h"
#include "runtime/main_queue.h"

namespace orvane::platform {

// Reports each change of the active application on the X display, from
// _NET_ACTIVE_WINDOW as the window manager sets it. The application is the
// active window's: its process from _NET_WM_PID, its identifier from
// _GTK_APPLICATION_ID or else the class of WM_CLASS (as the workspace gives
// it). Focus moving between windows of one application is no activation.
// Without a display nothing is reported; a display that goes away only ends
// the reports.
class XcbActivationWatcher {
 public:
  using OnActivate = std::function<void(const RunningApplication&)>;
  XcbActivationWatcher(MainQueue& queue, OnActivate onActivate);
  ~XcbActivationWatcher();
  XcbActivationWatcher(const XcbActivationWatcher&) = delete;
  XcbActivationWatcher& operator=(const XcbActivationWatcher&) = delete;

 private:
  struct Connection;
  void readEvents();
  void close();

  MainQueue& queue_;
  OnActivate onActivate_;
  std::unique_ptr<Connection> connection_;
  MainQueue::Id watch_ = 0;
};

}  // namespace orvane::platform
