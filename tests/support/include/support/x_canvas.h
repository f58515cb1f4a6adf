#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <string>

#include "support/jpeg.h"

namespace orvane::test {

// Draws test content on a display through a connection of its own: plain
// coloured windows that the server paints itself (no window manager needed).
// The windows live as long as the canvas.
class XCanvas {
 public:
  explicit XCanvas(const std::string& display);
  ~XCanvas();
  XCanvas(const XCanvas&) = delete;
  XCanvas& operator=(const XCanvas&) = delete;

  // A mapped, override-redirect window filled with `colour`, on top of the
  // others. Returns once the server has drawn it.
  Window window(int x, int y, int width, int height, Rgb colour);
  void fill(Window window, Rgb colour);
  void raise(Window window);
  // Paints the root window's background.
  void fillRoot(Rgb colour);
  // Lets `window` receive button releases.
  void watchButtons(Window window);
  // Waits for a button release on a watched window; false on time-out. The
  // button as the window saw it goes to `button` when given.
  bool waitForButtonRelease(Window window, std::chrono::milliseconds timeout,
                            unsigned* button = nullptr);
  // A click of physical button `button` where the pointer is, as a user's
  // (XTest): the pointer mapping decides which button windows see.
  void click(unsigned button = 1);

  Display* display() const { return display_; }

 private:
  unsigned long pixel(Rgb colour) const;
  Display* display_;
};

}  // namespace orvane::test
