#include "cursor_jump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/xvfb.h"

namespace orvane::cursor_jump {
namespace {

using test::RunResult;
using test::XPoint2;

struct ArgumentCase {
  std::vector<std::string> args;
  std::optional<XPoint2> lands;  // nothing: a usage error
};

// A 1024 x 768 screen; X clamps positions to it.
const ArgumentCase kCases[] = {
    {{"100", "200"}, XPoint2{100, 200}},
    {{"100.5", "-20"}, XPoint2{101, 0}},  // nearest pixel, halves away from zero
    {{"1e2", "0x10"}, XPoint2{100, 16}},
    {{"+7.49", "8.5e0"}, XPoint2{7, 9}},
    {{"0x1p4", "-0"}, XPoint2{16, 0}},
    {{"inf", "-inf"}, XPoint2{1023, 0}},
    {{"INFINITY", "1e-400"}, XPoint2{1023, 0}},  // underflow reads as 0
    {{"nan", "300"}, XPoint2{0, 300}},
    {{"99999", "1e300"}, XPoint2{1023, 767}},
    {{}, std::nullopt},
    {{"100"}, std::nullopt},
    {{"1", "2", "3"}, std::nullopt},
    {{" 100", "200"}, std::nullopt},
    {{"100 ", "200"}, std::nullopt},
    {{"100", "\t200"}, std::nullopt},
    {{"100", "200\n"}, std::nullopt},
    {{"100px", "200"}, std::nullopt},
    {{"", "200"}, std::nullopt},
    {{"100", ""}, std::nullopt},
    {{"100,5", "200"}, std::nullopt},
    {{"1e999", "0"}, std::nullopt},
    {{"0", "-1e999"}, std::nullopt},
    {{"abc", "0"}, std::nullopt},
    {{"0x", "0"}, std::nullopt},
};

std::string describe(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += "[" + a + "] ";
  return text;
}

class CursorJumpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = new test::Xvfb(1024, 768); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  static test::Xvfb* xvfb_;
};
test::Xvfb* CursorJumpTest::xvfb_ = nullptr;

TEST_F(CursorJumpTest, ArgumentsAsTheTableSays) {
  for (const auto& c : kCases) {
    test::movePointer(xvfb_->display(), 512, 384);
    RunResult run = test::runProgram(CURSOR_JUMP, c.args, xvfb_->env());
    SCOPED_TRACE(describe(c.args));
    EXPECT_EQ(run.out, "");
    if (c.lands) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(test::pointerPosition(xvfb_->display()), *c.lands);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, kUsage);
      EXPECT_EQ(test::pointerPosition(xvfb_->display()), (XPoint2{512, 384}));
    }
  }
}

// The user's locale must not change how numbers read: a decimal comma stays
// wrong and a decimal point stays right under a locale that writes commas.
TEST_F(CursorJumpTest, NumbersReadTheSameUnderACommaLocale) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("cursor-jump-locale-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string localedef =
      "localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(localedef.c_str()), 0) << "localedef could not build de_DE.UTF-8";
  auto env = xvfb_->env();
  env["LOCPATH"] = dir.string();
  env["LC_ALL"] = "de_DE.UTF-8";

  RunResult comma = test::runProgram(CURSOR_JUMP, {"100,5", "200"}, env);
  EXPECT_EQ(comma.status, 1);
  EXPECT_EQ(comma.err, kUsage);
  RunResult point = test::runProgram(CURSOR_JUMP, {"300.25", "200"}, env);
  EXPECT_EQ(point.status, 0);
  EXPECT_EQ(test::pointerPosition(xvfb_->display()), (XPoint2{300, 200}));
  std::filesystem::remove_all(dir);
}

// Two monitors side by side, the primary one on the right: global coordinates
// start at the primary monitor's corner, for cursor-jump as for pixel-probe,
// and negative ones reach the monitor on the left.
class CursorJumpTwoMonitorsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new test::Xvfb(1920, 768);
    const std::string display = "DISPLAY=" + xvfb_->display() + " ";
    ASSERT_EQ(std::system((display + "xrandr --setmonitor LEFT 960/254x768/203+0+0 screen").c_str()), 0);
    ASSERT_EQ(std::system((display + "xrandr --setmonitor '*MAIN' 960/254x768/203+960+0 none").c_str()),
              0);
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  // Where pixel-probe says the pointer is.
  static XPoint2 probedPointer() {
    test::ChildProcess probe(PIXEL_PROBE, {}, xvfb_->env());
    EXPECT_EQ(probe.readLine(), R"({"event":"ready"})");
    probe.writeLine(R"({"cmd":"start"})");
    auto line = probe.readLine();
    if (!line) return {-99999, -99999};
    const auto frame = nlohmann::json::parse(*line);
    return {frame["x"].get<int>(), frame["y"].get<int>()};
  }
  static test::Xvfb* xvfb_;
};
test::Xvfb* CursorJumpTwoMonitorsTest::xvfb_ = nullptr;

TEST_F(CursorJumpTwoMonitorsTest, PixelProbeReportsThePointWarpedTo) {
  struct Case {
    std::vector<std::string> args;
    XPoint2 root;  // where the pointer lands on the X screen
  };
  const Case cases[] = {
      {{"100", "200"}, {1060, 200}},
      {{"0", "0"}, {960, 0}},
      {{"-100", "50"}, {860, 50}},  // on the left monitor
      {{"-960", "767"}, {0, 767}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.args));
    RunResult run = test::runProgram(CURSOR_JUMP, c.args, xvfb_->env());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test::pointerPosition(xvfb_->display()), c.root);
    const XPoint2 global{std::stoi(c.args[0]), std::stoi(c.args[1])};
    EXPECT_EQ(probedPointer(), global);
  }
}

TEST(CursorJump, WithoutADisplayFailsWithStatusTwo) {
  RunResult run = test::runProgram(CURSOR_JUMP, {"1", "2"}, {{"DISPLAY", std::nullopt}});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("cannot open the display"), std::string::npos) << run.err;

  RunResult usage = test::runProgram(CURSOR_JUMP, {"1"}, {{"DISPLAY", std::nullopt}});
  EXPECT_EQ(usage.status, 1);  // the arguments are checked before the display
  EXPECT_EQ(usage.err, kUsage);
}

TEST(CursorJumpParse, KeepsFractionsAndSigns) {
  EXPECT_EQ(parseCoordinate("100.5"), 100.5);
  EXPECT_EQ(parseCoordinate("-20"), -20.0);
  EXPECT_EQ(parseCoordinate("0x10"), 16.0);
  EXPECT_TRUE(std::isinf(*parseCoordinate("-inf")));
  EXPECT_TRUE(std::isnan(*parseCoordinate("nan")));
  EXPECT_EQ(parseCoordinate("4.9e-324"), 4.9e-324);  // a denormal, not an overflow
}

}  // namespace
}  // namespace orvane::cursor_jump
