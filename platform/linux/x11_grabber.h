#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture.h"
#include "x11_shared.h"

namespace orvane::platform::x11 {

// Takes pictures of parts of the root window into 32-bit blue-green-red-x
// pixels: by MIT-SHM where the server offers it (the server writes straight
// into memory we share with it), else by plain XGetImage. One grabber belongs
// to the thread of its display connection.
class Grabber {
 public:
  // `sharedMemory`: grab through MIT-SHM when the server offers it.
  explicit Grabber(Display* display, bool sharedMemory = true);
  ~Grabber();
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  // False (with a reason) when the screen's pixels are not 32-bit.
  std::optional<std::string> unsupportedReason() const;
  bool usesSharedMemory() const { return useShm_; }

  // Grabs `area` (root coordinates). Pixels outside `clip` are black. The
  // frame stays valid until the next grab; false when the grab failed.
  bool grab(const PixelRect& area, const PixelRect& clip, Frame& frame);

  // Draws the pointer's image into the last frame (area as given to grab).
  void drawCursor(const PixelRect& area, Frame& frame);

  // Paints the last frame's part under `topLevel` with what the other
  // top-level windows show there, as if `topLevel` were not on screen. Needs
  // the windows redirected by XComposite, so that covered windows keep their
  // contents.
  void leaveOut(Window topLevel, const PixelRect& area, Frame& frame);

 private:
  bool ensureShmImage(int width, int height);
  void releaseShmImage();

  Display* display_;
  Window root_;
  bool useShm_ = false;
  XImage* shmImage_ = nullptr;
  XShmSegmentInfo shmInfo_{};
  std::vector<uint8_t> canvas_;  // used when the frame is not the grabbed image itself
};

// The root window's size.
PixelRect rootRect(Display* display);

// The displays of an Xlib connection, as monitors() in x11_shared.h lists them.
std::vector<PixelRect> monitors(Display* display);
// The same with their names.
std::vector<Monitor> namedMonitors(Display* display);

}  // namespace orvane::platform::x11
