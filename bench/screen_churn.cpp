// Keeps a screen changing for the capture benchmarks: a grid of windows whose
// colours change many times a second, so every captured frame differs.
//   screen-churn SECONDS [--still | --window | --pointer]
// --still paints the grid once and holds it (a test pattern for the demo);
// --window animates only one window of 1/16 of the display (a quarter of its
// width and height) over the still grid; --pointer moves only the pointer, as
// a mouse does, round and round over the still grid.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  const std::string mode = argc > 2 ? argv[2] : "";
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  const int width = DisplayWidth(d, 0), height = DisplayHeight(d, 0);
  std::vector<Window> tiles;
  XSetWindowAttributes a{};
  a.override_redirect = True;
  for (int y = 0; y < height; y += height / 8) {
    for (int x = 0; x < width; x += width / 8) {
      // A colour ramp: red grows to the right, green downwards.
      const unsigned long red = static_cast<unsigned long>(x * 255 / width),
                          green = static_cast<unsigned long>(y * 255 / height);
      a.background_pixel = (red << 16) | (green << 8) | 0xA0;
      Window w = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width / 8),
                               static_cast<unsigned>(height / 8), 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
      XMapWindow(d, w);
      tiles.push_back(w);
    }
  }
  if (mode == "--window") {
    // Off the grid's lines, so that it is one window of its own.
    a.background_pixel = 0x808080;
    Window w = XCreateWindow(d, DefaultRootWindow(d), width * 3 / 8 + 5, height * 3 / 8 + 3,
                             static_cast<unsigned>(width / 4), static_cast<unsigned>(height / 4), 0,
                             CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d, w);
    tiles.assign(1, w);
  }
  XSync(d, False);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  unsigned long step = 0;
  if (mode == "--still") std::this_thread::sleep_until(end);
  while (mode != "--still" && std::chrono::steady_clock::now() < end) {
    if (mode == "--pointer") {
      const double angle = double(step) * 0.05;
      XTestFakeMotionEvent(d, -1, int(width / 2 + std::cos(angle) * height / 3),
                           int(height / 2 + std::sin(angle) * height / 3), CurrentTime);
    } else {
      // Every tile each round: the whole screen (or the one window) changes
      // about 240 times a second.
      for (Window w : tiles) {
        XSetWindowBackground(d, w, (step * 2654435761u + w) & 0xffffff);
        XClearWindow(d, w);
      }
    }
    ++step;
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  XCloseDisplay(d);
  return 0;
}
