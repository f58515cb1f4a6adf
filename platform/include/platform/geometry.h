#pragma once

namespace orvane::platform {

// Positions and sizes in points, as the platform reports them.
struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// Global coordinates have their origin at the top-left corner of the main
// display, y downwards; on X11 the main display need not sit at the root
// window's origin (a RandR primary monitor to the right of another one).
// This is the one conversion between the two: every component that reads or
// sets a position on X11 goes through it, so none can disagree with another.
struct GlobalOrigin {
  // The main display's top-left corner in root-window coordinates.
  double x = 0, y = 0;

  constexpr Point toRoot(Point global) const { return {global.x + x, global.y + y}; }
  constexpr Point toGlobal(Point root) const { return {root.x - x, root.y - y}; }
};

}  // namespace orvane::platform
