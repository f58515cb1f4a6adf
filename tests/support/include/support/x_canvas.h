#pragma once

#include <X11/Xlib.h>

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

  Display* display() const { return display_; }

 private:
  unsigned long pixel(Rgb colour) const;
  Display* display_;
};

}  // namespace orvane::test
