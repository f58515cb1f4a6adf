#pragma once

#include <string>

namespace orvane::test {

// Checks what region-stream and pixel-probe share when no display can be had:
// the ready line, the denied line for every start (each start asks again), no
// other output, and status 0 at the end of input.
void checkStartDeniedWithoutDisplay(const std::string& program);

}  // namespace orvane::test
