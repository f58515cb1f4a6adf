#pragma once

namespace orvane::platform {

enum class WarpResult { moved, noDisplay };

// Moves the pointer to (x, y) in global coordinates (points, origin at the
// top-left of the main display). Values pass unchanged; what the display
// cannot represent is the backend's to settle.
WarpResult warpPointer(double x, double y);

}  // namespace orvane::platform
