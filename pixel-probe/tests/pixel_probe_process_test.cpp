// The sampler as the host drives it, on a private 1512 x 982 X server with
// coloured windows, a pointer moved by the test and clicks made through XTest.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/capture_checks.h"
#include "support/child_process.h"
#include "support/x_canvas.h"
#include "support/xvfb.h"

namespace orvane::pixel_probe {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::ChildProcess;

class PixelProbeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new test::Xvfb(1512, 982);
    canvas_ = new test::XCanvas(xvfb_->display());
    canvas_->fillRoot({40, 40, 40});
    canvas_->window(100, 100, 300, 200, {220, 30, 30});
    green_ = canvas_->window(800, 500, 200, 200, {30, 200, 60});
    canvas_->watchButtons(green_);
    canvas_->window(10, 10, 1, 1, {0, 0, 255});  // the centre of the square clamped to the top-left
    canvas_->window(1501, 971, 1, 1, {255, 255, 0});  // ... and to the bottom-right
  }
  static void TearDownTestSuite() {
    delete canvas_;
    delete xvfb_;
  }

  std::unique_ptr<ChildProcess> start() {
    auto child =
        std::make_unique<ChildProcess>(PIXEL_PROBE, std::vector<std::string>{}, xvfb_->env());
    EXPECT_EQ(child->readLine(), R"({"event":"ready"})");
    return child;
  }
  // Reads lines until one satisfies `wanted`; fails after the time-out.
  static std::optional<json> readUntil(ChildProcess& child,
                                       const std::function<bool(const json&)>& wanted,
                                       std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + test::scaled(timeout);
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = child.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!line) break;
      json parsed = json::parse(*line, nullptr, false);
      if (wanted(parsed)) return parsed;
    }
    ADD_FAILURE() << "the awaited line did not come";
    return std::nullopt;
  }
  static bool isFrame(const json& j) { return j.is_object() && j.contains("s"); }

  static test::Xvfb* xvfb_;
  static test::XCanvas* canvas_;
  static Window green_;
};
test::Xvfb* PixelProbeTest::xvfb_ = nullptr;
test::XCanvas* PixelProbeTest::canvas_ = nullptr;
Window PixelProbeTest::green_ = 0;

TEST_F(PixelProbeTest, FramesReportTheColourUnderThePointer) {
  test::movePointer(xvfb_->display(), 200, 150);
  ChildProcess child(PIXEL_PROBE, {}, xvfb_->env());
  child.writeLine(R"({"cmd":"start"})");  // waiting before the ready line
  EXPECT_EQ(child.readLine(), R"({"event":"ready"})");
  auto first = child.readLine();
  ASSERT_TRUE(first);
  const json frame = json::parse(*first);
  EXPECT_EQ(frame["hex"], "DC1E1E");
  EXPECT_EQ(frame["a"], 1.0);
  EXPECT_EQ(frame["x"], 200);
  EXPECT_EQ(frame["y"], 150);
  EXPECT_EQ(frame["w"], 21);
  EXPECT_EQ(frame["h"], 21);
  EXPECT_EQ(frame["px"].get<std::string>().size(), 2352u);
  EXPECT_TRUE(first->starts_with(
      R"({"s":1,"hex":"DC1E1E","r":220,"g":30,"b":30,"a":1.0,"x":200,"y":150,)"));

  test::movePointer(xvfb_->display(), 900, 600);
  auto green = readUntil(child, [](const json& j) { return isFrame(j) && j["hex"] == "1EC83C"; });
  ASSERT_TRUE(green);
  EXPECT_EQ((*green)["x"], 900);
  EXPECT_EQ((*green)["y"], 600);
}

TEST_F(PixelProbeTest, TheSquareStaysOnTheScreenNearItsEdges) {
  auto child = start();
  test::movePointer(xvfb_->display(), 3, 3);
  child->writeLine(R"({"cmd":"start"})");
  // The square is pushed to (0, 0): its centre is (10, 10), not the pointer.
  auto corner =
      readUntil(*child, [](const json& j) { return isFrame(j) && j["x"] == 3 && j["y"] == 3; });
  ASSERT_TRUE(corner);
  EXPECT_EQ((*corner)["hex"], "0000FF");

  test::movePointer(xvfb_->display(), 1511, 981);
  auto far = readUntil(*child, [](const json& j) { return isFrame(j) && j["x"] == 1511; });
  ASSERT_TRUE(far);
  EXPECT_EQ((*far)["y"], 981);
  EXPECT_EQ((*far)["hex"], "FFFF00");
}

TEST_F(PixelProbeTest, ALeftClickPicksTheLastColourAndReachesTheWindow) {
  test::movePointer(xvfb_->display(), 850, 550);
  auto child = start();
  child->writeLine(R"({"cmd":"start"})");
  ASSERT_TRUE(readUntil(*child, [](const json& j) { return isFrame(j) && j["hex"] == "1EC83C"; }));
  canvas_->click();
  auto pick = readUntil(*child, [](const json& j) { return j.is_object() && !j.contains("s"); });
  ASSERT_TRUE(pick);
  EXPECT_EQ(*pick, (json{{"hex", "1EC83C"}, {"r", 30}, {"g", 200}, {"b", 60}, {"a", 1.0}}));
  EXPECT_TRUE(canvas_->waitForButtonRelease(green_, 5s))
      << "the click went on to the window under the pointer";

  // The capture has ended: a stop says nothing more.
  child->writeLine(R"({"cmd":"stop"})");
  child->writeLine(R"({"cmd":"quit"})");
  std::string rest;
  child->outputEnds(10s, &rest);
  EXPECT_EQ(rest.find("cancelled"), std::string::npos) << rest.substr(0, 200);
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(PixelProbeTest, StopCancels) {
  auto child = start();
  child->writeLine(R"({"cmd":"stop"})");  // idle: nothing
  child->writeLine(R"({"cmd":"start"})");
  ASSERT_TRUE(readUntil(*child, isFrame));
  child->writeLine(R"({"cmd":"stop"})");
  ASSERT_TRUE(readUntil(*child, [](const json& j) { return j == json{{"cancelled", true}}; }));
  child->closeInput();
  EXPECT_TRUE(child->outputEnds()) << "nothing after the cancel line";
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(child->readStderr(), "");
}

TEST_F(PixelProbeTest, MalformedAndNonStringLinesDoNothing) {
  auto child = start();
  for (const char* line :
       {R"({"cmd":"start","id":7})", R"({"cmd":5})", "start", "", "[]", R"({"cmd":"START"})",
        R"({"cmd":"start"}{"cmd":"start"})", R"({"id":"7"})"}) {
    child->writeLine(line);
  }
  child->writeLine(R"({"cmd":"start","id":"7"})");
  auto next = child->readLine();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->starts_with(R"({"s":1,)")) << *next;
  // The last line has no terminator; it still counts before the end of input.
  child->write(R"({"cmd":"stop"})");
  child->closeInput();
  ASSERT_TRUE(readUntil(*child, [](const json& j) { return j == json{{"cancelled", true}}; }));
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(PixelProbeTest, QuitAndEndOfInputDuringACaptureWriteNothing) {
  for (bool quit : {true, false}) {
    auto child = start();
    child->writeLine(R"({"cmd":"start"})");
    ASSERT_TRUE(readUntil(*child, isFrame));
    if (quit) {
      child->writeLine(R"({"cmd":"quit"})");
    } else {
      child->closeInput();
    }
    std::string rest;
    child->outputEnds(10s, &rest);
    EXPECT_EQ(rest.find("cancelled"), std::string::npos);
    EXPECT_EQ(child->wait(), 0);
  }
}

// The display going away mid-capture ends nothing but the frames: the program
// stays up, answers "stop" and ends with status 0.
TEST(PixelProbeDisplayLoss, KeepsAnsweringWhenTheServerGoes) {
  auto xvfb = test::Xvfb::apart(320, 240);
  ChildProcess child(PIXEL_PROBE, {}, xvfb->env());
  ASSERT_EQ(child.readLine(), R"({"event":"ready"})");
  child.writeLine(R"({"cmd":"start"})");
  ASSERT_TRUE(child.readLine());
  xvfb->kill();
  child.writeLine(R"({"cmd":"stop"})");
  auto cancel = [](const std::string& line) { return line == R"({"cancelled":true})"; };
  std::optional<std::string> line;
  while ((line = child.readLine()) && !cancel(*line)) {
  }
  ASSERT_TRUE(line) << "no cancel line";
  child.writeLine(R"({"cmd":"quit"})");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.readStderr(), "");
}

TEST(PixelProbeNoDisplay, StartIsDeniedAndAskedAgain) {
  test::checkStartDeniedWithoutDisplay(PIXEL_PROBE);
}

}  // namespace
}  // namespace orvane::pixel_probe
