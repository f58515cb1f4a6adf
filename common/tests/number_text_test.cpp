/*
 * Checks shortestDoubleText on fixed values and on every alpha byte divided by 255.
 */
#include "common/number_text.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvane {
namespace {

TEST(ShortestDoubleText, MatchesTheExpectedTexts) {
  // Whole numbers gain ".0", while 1e100 keeps its exponent form.
  const std::pair<double, std::string_view> cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {128.0 / 255.0, "0.5019607843137255"},
      {1.0 / 255.0, "0.00392156862745098"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {12345.0, "12345.0"},
      {1e100, "1e+100"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(shortestDoubleText(value), text) << text;
}

// Each of the 256 values must have a decimal point and no exponent, and must read back through
// strtod to the same double.
TEST(ShortestDoubleText, EveryAlphaByteIsPlainDecimalAndReadsBack) {
  for (int byte = 0; byte < 256; ++byte) {
    const double value = byte / 255.0;
    const std::string text = shortestDoubleText(value);
    EXPECT_EQ(text.find('e'), std::string::npos) << text;
    EXPECT_NE(text.find('.'), std::string::npos) << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

}  // namespace
}  // namespace orvane
