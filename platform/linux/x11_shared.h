#pragma once

// X11 helpers that several services share, over XCB: it has no process-wide
// state, so the same code serves programs that own their process, an Xlib
// connection (through XGetXCBConnection) and code that runs inside another
// program's process. Requests and replies are taken apart, so that the
// requests of one step go out together and cost one round trip.
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"

namespace orvane::platform::x11 {

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  PixelRect intersect(const PixelRect& other) const;
  bool operator==(const PixelRect&) const = default;
};

// What the pointer warp needs is defined inline here and allocates nothing:
// that program links no C++ library (its start-up is its whole cost), and an
// object file of the other helpers would bring the library in.

// The screen that `screenNumber` (from xcb_connect) names; null when the
// server has no such screen.
inline xcb_screen_t* screenOf(xcb_connection_t* connection, int screenNumber) {
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  return screens.rem > 0 ? screens.data : nullptr;
}

// A position on X's pixel grid: the nearest pixel (halves away from zero) in
// X's signed 16-bit range. A value that is not a number counts as 0. (By hand
// rather than with lround(): libm is one library less to load.)
inline int16_t toPixel(double value) {
  if (!(value == value)) return 0;  // NaN
  if (value <= -32768.0) return -32768;
  if (value >= 32767.0) return 32767;
  auto whole = static_cast<int>(value);  // toward zero; exact in this range
  const double fraction = value - whole;
  if (fraction >= 0.5) ++whole;
  if (fraction <= -0.5) --whole;
  return static_cast<int16_t>(whole);
}

// The root-window pixel of a point in global coordinates. A coordinate that
// is not a number stands for 0 of the main display, not the root window's edge.
struct RootPixel {
  int16_t x = 0, y = 0;
  bool operator==(const RootPixel&) const = default;
};
inline RootPixel rootPixel(Point global, GlobalOrigin origin) {
  if (!(global.x == global.x)) global.x = 0;
  if (!(global.y == global.y)) global.y = 0;
  const Point root = origin.toRoot(global);
  return {toPixel(root.x), toPixel(root.y)};
}

// ---- Properties

xcb_get_property_cookie_t requestProperty(xcb_connection_t* connection, xcb_window_t window,
                                          xcb_atom_t property, xcb_atom_t type);
// The 32-bit items of a property of type `type`; empty when it is missing, of
// another type or format, or the window has gone.
std::vector<uint32_t> takeCardinals(xcb_connection_t* connection, xcb_get_property_cookie_t cookie,
                                    xcb_atom_t type);
// The bytes of an 8-bit property and its type; nothing when it is missing,
// not 8-bit, or the window has gone.
struct PropertyText {
  std::string bytes;
  xcb_atom_t type = XCB_ATOM_NONE;
};
std::optional<PropertyText> takeText(xcb_connection_t* connection,
                                     xcb_get_property_cookie_t cookie);
// Frees a reply that is no longer wanted, without waiting for it.
void discard(xcb_connection_t* connection, xcb_get_property_cookie_t cookie);

// Interns `names` in one round trip; XCB_ATOM_NONE for each that failed.
std::vector<xcb_atom_t> internAtoms(xcb_connection_t* connection,
                                    const std::vector<const char*>& names);

// ---- Displays

// Asks for what monitors() and mainDisplay() need: the RandR monitors and the
// root window's size. RandR's extension data must be known (its first query
// is a round trip of its own; xcb_prefetch_extension_data can send it early).
struct MonitorsRequest {
  bool randr = false;
  xcb_randr_get_monitors_cookie_t monitors{};
  xcb_get_geometry_cookie_t root{};
};
inline MonitorsRequest requestMonitors(xcb_connection_t* connection, xcb_window_t root) {
  MonitorsRequest request;
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
  request.randr = randr && randr->present;
  if (request.randr) request.monitors = xcb_randr_get_monitors(connection, root, 1);
  request.root = xcb_get_geometry(connection, root);
  return request;
}
void discard(xcb_connection_t* connection, const MonitorsRequest& request);

// The displays in root-window coordinates: the active RandR monitors, the
// primary one first and the others in RandR's order; the whole root window
// when RandR reports none. The first is the main display. Empty only when the
// connection broke.
std::vector<PixelRect> takeMonitors(xcb_connection_t* connection, const MonitorsRequest& request);
std::vector<PixelRect> monitors(xcb_connection_t* connection, xcb_window_t root);

// The same with the name RandR knows each monitor by (XCB_ATOM_NONE for the
// whole root window), by which a capture finds its display again.
struct Monitor {
  PixelRect rect;
  xcb_atom_t name = XCB_ATOM_NONE;
};
std::vector<Monitor> takeNamedMonitors(xcb_connection_t* connection,
                                       const MonitorsRequest& request);

// The main display (the first of those, without building the list) and where
// global coordinates have their origin; nothing when the connection broke.
inline std::optional<PixelRect> takeMainDisplay(xcb_connection_t* connection,
                                                const MonitorsRequest& request) {
  std::optional<PixelRect> main;
  if (request.randr) {
    xcb_generic_error_t* error = nullptr;
    if (auto* reply = xcb_randr_get_monitors_reply(connection, request.monitors, &error)) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem > 0;
           xcb_randr_monitor_info_next(&it)) {
        if (main && !it.data->primary) continue;
        main = PixelRect{it.data->x, it.data->y, it.data->width, it.data->height};
        if (it.data->primary) break;
      }
      free(reply);
    }
    free(error);  // a server without RandR 1.5: the root window below
  }
  xcb_get_geometry_reply_t* root = xcb_get_geometry_reply(connection, request.root, nullptr);
  if (!main && root) main = PixelRect{0, 0, root->width, root->height};
  free(root);
  return main;
}
inline std::optional<PixelRect> mainDisplay(xcb_connection_t* connection, xcb_window_t root) {
  return takeMainDisplay(connection, requestMonitors(connection, root));
}
inline GlobalOrigin originOf(const PixelRect& mainDisplay) {
  return {double(mainDisplay.x), double(mainDisplay.y)};
}

}  // namespace orvane::platform::x11
