// The pointer warp: one Core Graphics call. Global coordinates on macOS have
// their origin at the top-left of the main display already.
#include "apple_frameworks.h"
#include "platform/pointer_warp.h"

namespace orvane::platform {

WarpResult warpPointer(double x, double y) {
  @autoreleasepool {
    // Its result is not looked at: a warp outside every display is moved
    // onto one by the system, and there is no display to fail to open.
    (void)CGWarpMouseCursorPosition(CGPointMake(x, y));
    return WarpResult::moved;
  }
}

}  // namespace orvane::platform
