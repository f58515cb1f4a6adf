// The pointer warp speaks XCB directly: one request and one round trip on a
// fresh connection is the whole cost of the program, so nothing else is set up.
#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/pointer_warp.h"

namespace orvane::platform {
namespace {

// X positions are whole pixels in a signed 16-bit range. Round to the nearest
// pixel (halves away from zero); the server clamps to the screen. A value that
// is not a number has no position to round to and counts as 0.
// (Done by hand rather than with lround(): libm is one library less to load.)
int16_t toPixel(double value) {
  if (!(value == value)) return 0;  // NaN
  if (value <= -32768.0) return -32768;
  if (value >= 32767.0) return 32767;
  auto whole = static_cast<int>(value);  // toward zero; exact in this range
  const double fraction = value - whole;
  if (fraction >= 0.5) ++whole;
  if (fraction <= -0.5) --whole;
  return static_cast<int16_t>(whole);
}

}  // namespace

WarpResult warpPointer(double x, double y) {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return WarpResult::noDisplay;
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return WarpResult::noDisplay;
  }
  xcb_warp_pointer(connection, XCB_NONE, screens.data->root, 0, 0, 0, 0, toPixel(x), toPixel(y));
  // One round trip: the warp has been carried out before we report success,
  // and a connection that broke on the way is seen.
  free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  const bool ok = !xcb_connection_has_error(connection);
  xcb_disconnect(connection);
  return ok ? WarpResult::moved : WarpResult::noDisplay;
}

}  // namespace orvane::platform
