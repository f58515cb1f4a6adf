#pragma once

#include <string>

namespace orvane {

// The shortest decimal text that reads back as the same double, always with a
// fractional part: "1.0", "0.0", "0.5019607843137255", "1e+100".
std::string shortestDoubleText(double value);

}  // namespace orvane
