// The sampler as the host drives it, on a private 1512 x 982 X server with
// coloured windows, a pointer moved by the test and clicks made through XTest.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "common/base64.h"
#include "support/capture_checks.h"
#include "support/child_process.h"
#include "support/x_canvas.h"
#include "support/xvfb.h"

namespace orvane::pixel_probe {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::ChildProcess;

const test::Rgb kGreen{30, 200, 60}, kRed{220, 30, 30};

// Reads lines until one satisfies `wanted`; fails after the time-out.
std::optional<json> readUntil(ChildProcess& child, const std::function<bool(const json&)>& wanted,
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
bool isFrame(const json& j) { return j.is_object() && j.contains("s"); }
bool isCancel(const json& j) { return j == json{{"cancelled", true}}; }

class PixelProbeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new test::Xvfb(1512, 982);
    canvas_ = new test::XCanvas(xvfb_->display());
    canvas_->fillRoot({40, 40, 40});
    canvas_->window(100, 100, 300, 200, kRed);
    green_ = canvas_->window(800, 500, 200, 200, kGreen);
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
  // Every pixel as red, green, blue, alpha.
  const auto pixels = base64Decode(frame["px"].get<std::string>());
  ASSERT_TRUE(pixels);
  EXPECT_EQ(std::vector<uint8_t>(pixels->begin(), pixels->begin() + 4),
            (std::vector<uint8_t>{220, 30, 30, 255}));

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

// The display server going away ends nothing but the frames: the program
// stays up and ends with status 0. A capture that was running is cancelled by
// a stop as usual; a start after that is denied as in a program that never had
// a server, and asked again; a stop then finds no capture to cancel.
TEST(PixelProbeDisplayLoss, KeepsAnsweringAndDeniesLaterStarts) {
  for (bool duringACapture : {true, false}) {
    SCOPED_TRACE(duringACapture ? "gone during a capture" : "gone after a capture");
    auto xvfb = test::Xvfb::apart(320, 240);
    ChildProcess child(PIXEL_PROBE, {}, xvfb->env());
    ASSERT_EQ(child.readLine(), R"({"event":"ready"})");
    child.writeLine(R"({"cmd":"start"})");
    ASSERT_TRUE(readUntil(child, isFrame));
    if (!duringACapture) {
      child.writeLine(R"({"cmd":"stop"})");
      ASSERT_TRUE(readUntil(child, isCancel));
    }
    xvfb->kill();
    if (duringACapture) {
      child.writeLine(R"({"cmd":"stop"})");
      ASSERT_TRUE(readUntil(child, isCancel));
    }
    for (int i = 0; i < 2; ++i) {
      child.writeLine(R"({"cmd":"start"})");
      EXPECT_EQ(child.readLine(), R"({"error":"screen-recording-denied"})");
      child.writeLine(R"({"cmd":"stop"})");
    }
    child.closeInput();
    std::string rest;
    EXPECT_TRUE(child.outputEnds(10s, &rest)) << "no cancel line: " << rest;
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.readStderr(), "");
  }
}

// The sockets that `pid` holds open, by their inode text.
std::set<std::string> socketsOf(pid_t pid) {
  std::set<std::string> sockets;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with("socket:")) sockets.insert(target);
  }
  return sockets;
}

// Waits until `done` holds; false after the time-out. Polled: /proc, where
// these states show, sends no notice.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + test::scaled(timeout);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A stop handled while the first start waits for the shareable content
// cancels that start: no capture begins when the content comes, and no line
// is written for it. The test holds the answer back by grabbing the server
// until the stop is certainly queued ahead of it.
TEST(PixelProbeStartUnderWay, AStopCancelsIt) {
  test::Xvfb xvfb(320, 240);
  Display* holder = XOpenDisplay(xvfb.display().c_str());
  ASSERT_TRUE(holder);
  ChildProcess child(PIXEL_PROBE, {}, xvfb.env());
  ASSERT_EQ(child.readLine(), R"({"event":"ready"})");
  const auto before = socketsOf(child.pid());

  XGrabServer(holder);
  XSync(holder, False);
  child.write("{\"cmd\":\"start\"}\n{\"cmd\":\"stop\"}\n");
  // The content request has connected and waits for the server: the start
  // has been handled.
  std::string request;
  ASSERT_TRUE(waitFor([&] {
    for (const auto& socket : socketsOf(child.pid())) {
      if (!before.count(socket)) request = socket;
    }
    return !request.empty();
  }));
  // The reader takes in the next line only after it has handed on the stop.
  child.writeLine(R"({"cmd":"none"})");
  ASSERT_TRUE(waitFor([&] { return child.unreadInput() == 0; }));
  ASSERT_TRUE(socketsOf(child.pid()).count(request)) << "answered in spite of the grab";
  XUngrabServer(holder);
  XSync(holder, False);
  // The request closes its connection as it answers.
  ASSERT_TRUE(waitFor([&] { return !socketsOf(child.pid()).count(request); }));

  // Had the capture begun, this stop would cancel it: a second cancel line.
  child.writeLine(R"({"cmd":"stop"})");
  child.writeLine(R"({"cmd":"start"})");
  ASSERT_TRUE(readUntil(child, isFrame)) << "a later start works";
  child.writeLine(R"({"cmd":"stop"})");
  child.closeInput();
  std::vector<std::string> rest;
  while (auto line = child.readLine()) rest.push_back(*line);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), R"({"cancelled":true})");
  for (size_t i = 0; i + 1 < rest.size(); ++i) {
    EXPECT_TRUE(rest[i].starts_with(R"({"s":1,)")) << rest[i];
  }
  EXPECT_EQ(child.wait(), 0);
  XCloseDisplay(holder);
}

// Raw button events carry the physical button. Under a left-handed mapping
// the applications see physical button 3 as the left one: that one picks, the
// other does not, whether the mapping was set before the capture or during it.
TEST(PixelProbeButtons, ALeftHandedUserPicksWithTheButtonApplicationsSeeAsLeft) {
  test::Xvfb xvfb(320, 240);
  test::XCanvas canvas(xvfb.display());
  const Window target = canvas.window(0, 0, 320, 240, kGreen);
  canvas.watchButtons(target);
  test::movePointer(xvfb.display(), 100, 100);
  // Buttons 1 and 3 exchanged, as `xmodmap -e 'pointer = 3 2 1'` does.
  auto setLeftHanded = [&](bool leftHanded) {
    unsigned char map[256];
    const int count = XGetPointerMapping(canvas.display(), map, sizeof map);
    ASSERT_GE(count, 3);
    for (int i = 0; i < count; ++i) map[i] = static_cast<unsigned char>(i + 1);
    if (leftHanded) std::swap(map[0], map[2]);
    ASSERT_EQ(XSetPointerMapping(canvas.display(), map, count), MappingSuccess);
  };

  for (bool duringTheCapture : {false, true}) {
    SCOPED_TRACE(duringTheCapture ? "mapping set during the capture" : "mapping set before");
    setLeftHanded(!duringTheCapture);
    canvas.fill(target, kGreen);
    ChildProcess child(PIXEL_PROBE, {}, xvfb.env());
    ASSERT_EQ(child.readLine(), R"({"event":"ready"})");
    child.writeLine(R"({"cmd":"start"})");
    ASSERT_TRUE(readUntil(child, [](const json& j) { return isFrame(j) && j["hex"] == "1EC83C"; }));
    if (duringTheCapture) setLeftHanded(true);

    unsigned seen = 0;
    canvas.click(1);
    ASSERT_TRUE(canvas.waitForButtonRelease(target, 5s, &seen));
    EXPECT_EQ(seen, 3u) << "windows see the right button";
    // Still capturing: frames follow the colour, and no pick came.
    canvas.fill(target, kRed);
    auto next = readUntil(child, [](const json& j) { return !isFrame(j) || j["hex"] == "DC1E1E"; });
    ASSERT_TRUE(next);
    ASSERT_TRUE(isFrame(*next)) << "picked by the right button: " << next->dump();

    canvas.click(3);
    ASSERT_TRUE(canvas.waitForButtonRelease(target, 5s, &seen));
    EXPECT_EQ(seen, 1u) << "windows see the left button";
    auto pick = readUntil(child, [](const json& j) { return !isFrame(j); });
    ASSERT_TRUE(pick);
    EXPECT_EQ(*pick, (json{{"hex", "DC1E1E"}, {"r", 220}, {"g", 30}, {"b", 30}, {"a", 1.0}}));
    child.writeLine(R"({"cmd":"quit"})");
    EXPECT_EQ(child.wait(), 0);
  }
  setLeftHanded(false);
}

TEST(PixelProbeNoDisplay, StartIsDeniedAndAskedAgain) {
  test::checkStartDeniedWithoutDisplay(PIXEL_PROBE);
}

}  // namespace
}  // namespace orvane::pixel_probe
