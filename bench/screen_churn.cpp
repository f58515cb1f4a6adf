// Keeps a screen changing for the capture benchmarks: a grid of windows whose
// colours change many times a second, so every captured frame differs. With
// --still the grid is painted once and held (a test pattern for the demo).
//   screen-churn SECONDS [--still]
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  const bool still = argc > 2 && std::string(argv[2]) == "--still";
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
  XSync(d, False);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  unsigned long step = 0;
  if (still) std::this_thread::sleep_until(end);
  while (!still && std::chrono::steady_clock::now() < end) {
    // Every tile each round: the whole screen changes about 240 times a second.
    for (Window w : tiles) {
      XSetWindowBackground(d, w, (step * 2654435761u + w) & 0xffffff);
      XClearWindow(d, w);
    }
    ++step;
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  XCloseDisplay(d);
  return 0;
}
