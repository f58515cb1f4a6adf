#pragma once

// X11 helpers that several services share, over XCB: it has no process-wide
// state, so the same code serves programs that own their process, an Xlib
// connection (through XGetXCBConnection) and code that runs inside another
// program's process. Requests and replies are taken apart, so that the
// requests of one step go out together and cost one round trip.
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdint>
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

// The screen that `screenNumber` (from xcb_connect) names; null when the
// server has no such screen.
xcb_screen_t* screenOf(xcb_connection_t* connection, int screenNumber);

// A position on X's pixel grid: the nearest pixel (halves away from zero) in
// X's signed 16-bit range. A value that is not a number counts as 0.
int16_t toPixel(double value);

// The root-window pixel of a point in global coordinates.
struct RootPixel {
  int16_t x = 0, y = 0;
  bool operator==(const RootPixel&) const = default;
};
RootPixel rootPixel(Point global, GlobalOrigin origin);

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
MonitorsRequest requestMonitors(xcb_connection_t* connection, xcb_window_t root);
void discard(xcb_connection_t* connection, const MonitorsRequest& request);

// The displays in root-window coordinates: the active RandR monitors, the
// primary one first and the others in RandR's order; the whole root window
// when RandR reports none. The first is the main display. Empty only when the
// connection broke.
std::vector<PixelRect> takeMonitors(xcb_connection_t* connection, const MonitorsRequest& request);
std::vector<PixelRect> monitors(xcb_connection_t* connection, xcb_window_t root);

// The main display and where global coordinates have their origin; nothing
// when the connection broke.
std::optional<PixelRect> mainDisplay(xcb_connection_t* connection, xcb_window_t root);
inline GlobalOrigin originOf(const PixelRect& mainDisplay) {
  return {double(mainDisplay.x), double(mainDisplay.y)};
}

}  // namespace orvane::platform::x11
