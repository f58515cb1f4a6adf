#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <mutex>

namespace orvane::platform::x11 {

// Opens a connection to the display named by DISPLAY, with our handlers in
// place of Xlib's defaults (which print and exit the process): a protocol error
// is ignored unless an ErrorTrap on the same thread is watching, and a lost
// connection only marks the display as lost. Null when no display can be had.
// One connection belongs to one thread.
Display* openDisplay();

// True once the connection to `display` has broken.
bool displayLost(Display* display);

// Held while a connection is opened, set up (its extensions first used) or
// closed. The extension libraries keep each extension's connections in one
// process-wide list, and adding to it on one thread while a closing
// connection is taken off it on another crashed the program (seen once in
// about thirty loaded test runs, inside XextAddDisplay). Recursive: set-up
// code may open the connection while holding it.
class SetUpLock {
 public:
  SetUpLock();

 private:
  std::lock_guard<std::recursive_mutex> lock_;
};

struct DisplayCloser {
  void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The process-wide protocol error handler (installed by openDisplay()).
int handleError(Display* display, XErrorEvent* event);

// Traps the protocol errors of the requests made while it lives on this
// thread: construct, make requests, then ask failed() (which syncs first).
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  bool failed();
  // Without the sync: enough after a request that waited for its reply, since
  // the reply (or its error) has arrived by then.
  bool failedSoFar() const;

 private:
  friend int handleError(Display*, XErrorEvent*);
  Display* display_;
  ErrorTrap* outer_;
  bool failed_ = false;
};

}  // namespace orvane::platform::x11
