#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/xvfb.h"

namespace orvane::tile_counts {
namespace {

// There is no Dock on Linux: every scan ends in the empty object, status 0,
// whether or not a display can be reached.
TEST(TileCountsProgram, PrintsTheEmptyObjectOnLinux) {
  test::Xvfb xvfb(640, 480);
  const std::vector<std::vector<std::string>> argumentLists = {
      {}, {"Mail"}, {"Mail", "mail", "Safari"}, {"", "\xff"}};
  for (const auto& env :
       {xvfb.env(), std::map<std::string, std::optional<std::string>>{{"DISPLAY", std::nullopt}}}) {
    for (const auto& args : argumentLists) {
      auto run = test::runProgram(TILE_COUNTS, args, env);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, "{}\n");
      EXPECT_EQ(run.err, "");
    }
  }
}

}  // namespace
}  // namespace orvane::tile_counts
