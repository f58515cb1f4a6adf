// The pointer warp speaks XCB directly: a fresh connection and three short
// round trips (RandR's opcode, the monitors, the warp's confirmation) are the
// whole cost of the program, so nothing else is set up.
#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/pointer_warp.h"
#include "x11_shared.h"

namespace orvane::platform {

WarpResult warpPointer(double x, double y) {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
  xcb_screen_t* screen =
      xcb_connection_has_error(connection) ? nullptr : x11::screenOf(connection, screenNumber);
  auto main = screen ? x11::mainDisplay(connection, screen->root) : std::nullopt;
  if (!main) {
    xcb_disconnect(connection);
    return WarpResult::noDisplay;
  }
  const x11::RootPixel to = x11::rootPixel({x, y}, x11::originOf(*main));
  xcb_warp_pointer(connection, XCB_NONE, screen->root, 0, 0, 0, 0, to.x, to.y);
  // One round trip: the warp has been carried out before we report success,
  // and a connection that broke on the way is seen.
  free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  const bool ok = !xcb_connection_has_error(connection);
  xcb_disconnect(connection);
  return ok ? WarpResult::moved : WarpResult::noDisplay;
}

}  // namespace orvane::platform
