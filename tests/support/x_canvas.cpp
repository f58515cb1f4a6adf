/*
 * Wraps one Xlib connection for drawing test content. Windows get a background pixel that the
 * server paints itself, and each drawing call ends with XSync, so the server has handled the
 * request by the time the call returns. Button releases are read from this same connection's event
 * queue. Clicks go through XTest, so the server's pointer mapping applies as it would for a real
 * device.
 */
#include "support/x_canvas.h"

#include <X11/extensions/XTest.h>
#include <poll.h>

#include <stdexcept>

#include "support/child_process.h"

namespace orvane::test {

XCanvas::XCanvas(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (!display_) throw std::runtime_error("cannot open " + display);
}

XCanvas::~XCanvas() { XCloseDisplay(display_); }

// Example: Rgb{255, 128, 0} gives 0xFF8000.
unsigned long XCanvas::pixel(Rgb c) const {
  // TrueColor at depth 24: 0x00RRGGBB.
  return (static_cast<unsigned long>(c.r) << 16) | (static_cast<unsigned long>(c.g) << 8) |
         static_cast<unsigned long>(c.b);
}

Window XCanvas::window(int x, int y, int width, int height, Rgb colour) {
  XSetWindowAttributes attributes{};
  // Override-redirect keeps any window manager from placing or reparenting the window, so it
  // appears exactly at x, y.
  attributes.override_redirect = True;
  attributes.background_pixel = pixel(colour);
  Window w =
      XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                    static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display_, w);
  // XSync waits until the server has mapped the window, so its background is painted before the
  // window is returned.
  XSync(display_, False);
  return w;
}

void XCanvas::fill(Window window, Rgb colour) {
  XSetWindowBackground(display_, window, pixel(colour));
  // XClearWindow repaints the window with the new background; changing the attribute alone shows
  // nothing until the next expose.
  XClearWindow(display_, window);
  XSync(display_, False);
}

void XCanvas::raise(Window window) {
  XRaiseWindow(display_, window);
  XSync(display_, False);
}

void XCanvas::fillRoot(Rgb colour) { fill(DefaultRootWindow(display_), colour); }

void XCanvas::watchButtons(Window window) {
  XSelectInput(display_, window, ButtonPressMask | ButtonReleaseMask);
  XSync(display_, False);
}

bool XCanvas::waitForButtonRelease(Window window, std::chrono::milliseconds timeout,
                                   unsigned* button) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
  for (;;) {
    XEvent event;
    // Events already in the queue are checked first, so a release that was read in during an
    // earlier pass is not missed.
    if (XCheckTypedWindowEvent(display_, window, ButtonRelease, &event)) {
      if (button) *button = event.xbutton.button;
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    // poll only waits for the socket to become readable; XEventsQueued with QueuedAfterReading
    // then pulls the bytes into Xlib's queue for the next check.
    poll(&p, 1, static_cast<int>(left.count()));
    XEventsQueued(display_, QueuedAfterReading);
  }
}

void XCanvas::click(unsigned button) {
  XTestFakeButtonEvent(display_, button, True, CurrentTime);
  XTestFakeButtonEvent(display_, button, False, CurrentTime);
  XSync(display_, False);
}

}  // namespace orvane::test
