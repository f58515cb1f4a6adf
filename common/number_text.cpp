#include "common/number_text.h"

#include <charconv>
#include <cmath>

namespace orvane {

std::string shortestDoubleText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc{} ? end : buffer);
  // Integral values come out without a fraction ("1"); exponent forms already
  // mark the number as floating.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace orvane
