/*
 * Tests the sampler's helpers and its lifecycle with every platform service faked. Geometry, pixel
 * extraction, line formatting and command decoding are checked against tables of cases. The
 * lifecycle tests run through the Probe fixture, which wires one PixelProbe to a fake main queue,
 * screen capture and pointer and records each output line. Nothing runs until the test says so: a
 * start asks for the shareable content, the test answers it with answerContent, and drain runs
 * what that answer queued; only then does a capture begin. After that, each tick and
 * completeScreenshot step the capture on.
 */
#include "pixel_probe.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake/fake_main_queue.h"
#include "fake/fake_pointer_screen.h"
#include "fake/fake_screen_capture.h"

namespace orvane::pixel_probe {
namespace {

using nlohmann::json;
using platform::Rect;

// One display whose frame covers the whole 1512 x 982 area from the origin; beginCapture answers
// every first start with it.
const platform::ShareableContent kContent{{{1, 1512, 982, Rect{0, 0, 1512, 982}}}, {}};

// An image of one colour (bytes R, G, B, A), with `centre` at row h/2, column
// w/2.
platform::Image imageOf(int w, int h, std::array<uint8_t, 4> rgba, std::array<uint8_t, 4> centre) {
  // The sizes are widened to size_t before they are multiplied, so a large w * h cannot overflow
  // int.
  platform::Image image{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4)};
  for (size_t i = 0; i < image.pixels.size(); i += 4)
    std::copy(rgba.begin(), rgba.end(), &image.pixels[i]);
  // Byte offset of the centre pixel: for 42 x 42 it is ((21 * 42) + 21) * 4 = 3612.
  std::copy(centre.begin(), centre.end(),
            &image.pixels[((size_t(h) / 2) * size_t(w) + size_t(w) / 2) * 4]);
  return image;
}

TEST(FrameGeometry, FollowsTheScreenAndClampsTheSquare) {
  struct Case {
    const char* name;
    platform::MainScreen screen;
    platform::Point mouse;
    double fy;
    Rect source;
    int64_t pixelSide;
  };
  // Worked through the first case: fy = 982 - 500.6 = 481.4; x rounds to 100 and y to 481, and
  // RADIUS 10 is taken off each to give (90, 471); the side is 2 * 10 + 1 = 21 points, and 21 * 2
  // = 42 pixels. Near an edge the corner is clamped into [0, screen - 21], for example 1500 to
  // 1491 and 967 to 961. A scale of 1.5 counts as 1.
  const Case cases[] = {
      {"worked example", {1512, 982, 2.0}, {100.4, 500.6}, 481.4, {90, 471, 21, 21}, 42},
      {"top-left edge", {1512, 982, 2.0}, {3, 979}, 3, {0, 0, 21, 21}, 42},
      {"bottom-right edge", {1512, 982, 2.0}, {1510, 5}, 977, {1491, 961, 21, 21}, 42},
      {"halves away from zero", {1512, 982, 1.0}, {100.5, 481.5}, 500.5, {91, 491, 21, 21}, 21},
      {"screen narrower than the square", {15, 10, 1.0}, {7, 5}, 5, {0, 0, 21, 21}, 21},
      {"scale 1.5 truncated to 1", {1512, 982, 1.5}, {700, 500}, 482, {690, 472, 21, 21}, 21},
      {"scale 3", {1512, 982, 3.0}, {700, 500}, 482, {690, 472, 21, 21}, 63},
      {"pointer on another display", {1512, 982, 2.0}, {-300, 1500}, -518, {0, 0, 21, 21}, 42},
      {"pointer beyond the far corner",
       {1512, 982, 1.0},
       {4000, -900},
       1882,
       {1491, 961, 21, 21},
       21},
      {"not a number", {1512, 982, 1.0}, {NAN, NAN}, NAN, {0, 0, 21, 21}, 21},
  };
  // Each case also checks that the screenshot configuration asks for a square of pixelSide pixels
  // in BGRA, with the cursor hidden.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FrameGeometry g = frameGeometry(c.screen, c.mouse);
    // NaN is never equal to itself, so EXPECT_DOUBLE_EQ could not pass for it.
    if (std::isnan(c.fy)) {
      EXPECT_TRUE(std::isnan(g.fy));
    } else {
      EXPECT_DOUBLE_EQ(g.fy, c.fy);
    }
    EXPECT_EQ(g.source, c.source);
    EXPECT_EQ(g.pixelSide, c.pixelSide);
    const auto configuration = screenshotConfiguration(g);
    EXPECT_EQ(configuration.width, c.pixelSide);
    EXPECT_EQ(configuration.height, c.pixelSide);
    EXPECT_FALSE(configuration.showsCursor);
    EXPECT_EQ(configuration.pixelFormat, platform::kPixelFormatBGRA);
  }
}

TEST(ExtractPixels, TakesTheCentrePixelAndEveryPixelAsTheyAre) {
  // 42 x 42: the centre is row 21, column 21.
  auto sample = extractPixels(imageOf(42, 42, {30, 20, 10, 255}, {255, 128, 0, 255}));
  ASSERT_TRUE(sample);
  // The reported colour is the centre pixel's bytes: alpha 255 gives a = 1.0, and hex is the three
  // channels in upper case.
  EXPECT_EQ(sample->color, (Color{255, 128, 0, 1.0, "FF8000"}));
  EXPECT_EQ(sample->buf.size(), 42u * 42 * 4);
  EXPECT_EQ(std::vector<uint8_t>(sample->buf.begin(), sample->buf.begin() + 4),
            (std::vector<uint8_t>{30, 20, 10, 255}));

  // A translucent pixel comes premultiplied already: premultiplying it again
  // would darken it.
  auto translucent = extractPixels(imageOf(21, 21, {0, 0, 0, 0}, {100, 128, 128, 128}));
  ASSERT_TRUE(translucent);
  // The channels are reported as stored, and the alpha byte 128 becomes 128 / 255.
  EXPECT_EQ(translucent->color, (Color{100, 128, 128, 128 / 255.0, "648080"}));
  // The first pixel keeps the background's alpha of 0: the buffer is passed through unchanged.
  EXPECT_EQ(translucent->buf[3], 0);
}

TEST(ExtractPixels, NothingFromAnImageItsPixelsDoNotFill) {
  // Zero width, zero height, negative sides, and a buffer one byte short of w * h * 4.
  const platform::Image cases[] = {
      {0, 21, {}},
      {21, 0, {}},
      {-1, -1, std::vector<uint8_t>(4)},
      {21, 21, std::vector<uint8_t>(21 * 21 * 4 - 1)},
  };
  for (const auto& image : cases) {
    EXPECT_FALSE(extractPixels(image)) << image.width << " x " << image.height;
  }
}

TEST(Lines, PickAndFrameAsTheHostReadsThem) {
  const std::pair<Color, std::string> picks[] = {
      {{255, 128, 0, 1.0, "FF8000"}, R"({"hex":"FF8000","r":255,"g":128,"b":0,"a":1.0})"},
      {{0, 0, 0, 0.0, "000000"}, R"({"hex":"000000","r":0,"g":0,"b":0,"a":0.0})"},
      {{1, 2, 3, 128 / 255.0, "010203"},
       R"({"hex":"010203","r":1,"g":2,"b":3,"a":0.5019607843137255})"},
      {{1, 2, 3, 1 / 255.0, "010203"},
       R"({"hex":"010203","r":1,"g":2,"b":3,"a":0.00392156862745098})"},
  };
  // Alpha is written with enough digits to read back the same double, and a whole value keeps its
  // ".0".
  for (const auto& [color, line] : picks) EXPECT_EQ(pickLine(color), line);

  // x and y are cut toward zero, so 100.9 becomes 100 and -3.7 becomes -3, not -4.
  EXPECT_EQ(
      frameLine({255, 128, 0, 1.0, "FF8000"}, 100.9, -3.7, 42, 42, "QUJD"),
      R"({"s":1,"hex":"FF8000","r":255,"g":128,"b":0,"a":1.0,"x":100,"y":-3,"w":42,"h":42,"px":"QUJD"})");
}

// "0,0,...,0": many values in few bytes.
std::string denseValues(size_t count) {
  // For count 3 the text is "0,0,0": five bytes, with a zero at each even index. 400000 values
  // take 799999 bytes.
  std::string text(count * 2 - 1, ',');
  for (size_t i = 0; i < text.size(); i += 2) text[i] = '0';
  return text;
}

TEST(Commands, OnlyObjectsOfStrings) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"cmd":"start"})", "start"},
      {R"({"cmd":"start","id":"7"})", "start"},
      {R"({"cmd":"start","id":7})", std::nullopt},
      {R"({"cmd":"start","x":null})", std::nullopt},
      {R"({"cmd":"START"})", "START"},
      {R"({"id":"7"})", std::nullopt},
      {R"(["start"])", std::nullopt},
      {"", std::nullopt},
      {R"({"cmd":"start"}{"cmd":"stop"})", std::nullopt},
      {std::string(R"({"cmd":"stop"})") + '\0', std::nullopt},
      // Of a member given twice the last counts.
      {R"({"cmd":"start","id":7,"id":"7"})", "start"},
      {R"({"cmd":"start","id":"7","id":[7]})", std::nullopt},
      {R"({"cmd":7,"cmd":"stop"})", "stop"},
      {R"({"cmd":"stop","cmd":{}})", std::nullopt},
      // Dense but valid: every line up to the input cap is read.
      {R"({"cmd":"start","pad":[)" + denseValues(400000) + R"(],"pad":"x"})", "start"},
  };
  // Any value that is not a string rejects the line unless a later member of the same name
  // replaces it. A second object after the first, or a trailing NUL, rejects the line too. The
  // case of "cmd" is kept as written.
  for (const auto& [text, cmd] : cases) EXPECT_EQ(decodeCommand({text, false}), cmd) << text;
  EXPECT_FALSE(decodeCommand({"", true}));
}

// The sampler with every service faked; the main queue and its clock run
// when the test says.
struct Probe {
  fake::FakeMainQueue queue;
  fake::FakeScreenCapture capture;
  fake::FakePointerScreen pointer;
  std::vector<std::string> lines;
  // The lines member is declared above probe, so the vector exists before the output lambda can be
  // called. The queue, capture and pointer are also declared first, because probe keeps references
  // to them.
  PixelProbe probe{queue, capture, pointer, [this](std::string_view l) { lines.emplace_back(l); }};

  // Runs the work already posted to the fake queue; the tests' clock moves only through advance.
  void drain() { queue.runPending(); }
  void command(const std::string& cmd) {
    probe.handleCommand(cmd);
    drain();
  }
  // Long enough for at least one tick of the frame timer.
  void tick() { queue.advance(std::chrono::milliseconds(34)); }
  // Answers the oldest outstanding screenshot with a 42 x 42 image whose
  // centre is (r, g, b).
  void completeScreenshot(uint8_t r, uint8_t g, uint8_t b) {
    ASSERT_FALSE(capture.screenshots.empty());
    // The oldest request is taken out before it is answered, so the list holds only requests that
    // are still outstanding.
    auto shot = std::move(capture.screenshots.front());
    capture.screenshots.erase(capture.screenshots.begin());
    shot.done(imageOf(42, 42, {0, 0, 0, 255}, {r, g, b, 255}));
    drain();
  }
  // Start, answer the content, then drain: the capture is active and its first screenshot has been
  // asked for.
  void beginCapture() {
    command("start");
    capture.answerContent(kContent);
    drain();
  }
  // Inactive, with no timer and no click monitor left.
  bool idle() const {
    return !probe.isActive() && queue.timerCount() == 0 && pointer.monitors.empty();
  }
};

TEST(PixelProbeLifecycle, FramesThenAPick) {
  Probe p;
  p.beginCapture();
  EXPECT_TRUE(p.probe.isActive());
  ASSERT_EQ(p.capture.screenshots.size(), 1u) << "the first screenshot at once";
  EXPECT_EQ(p.capture.screenshots[0].configuration.sourceRect, (Rect{90, 471, 21, 21}));
  EXPECT_EQ(p.queue.timerCount(), 1u);
  EXPECT_EQ(p.pointer.monitors.size(), 1u);

  // captureInProgress is still set, so this tick asks for no second screenshot.
  p.tick();  // one screenshot outstanding: the tick is dropped
  EXPECT_EQ(p.capture.screenshots.size(), 1u);
  p.completeScreenshot(255, 128, 0);
  ASSERT_EQ(p.lines.size(), 1u);
  const json frame = json::parse(p.lines[0]);
  EXPECT_EQ(frame["hex"], "FF8000");
  EXPECT_EQ(frame["x"], 100);
  EXPECT_EQ(frame["y"], 481);
  EXPECT_EQ(frame["w"], 42);
  // 42 * 42 * 4 = 7056 bytes, which base64 encodes as 7056 / 3 * 4 = 9408 characters.
  EXPECT_EQ(frame["px"].get<std::string>().size(), 9408u);
  EXPECT_FALSE(p.probe.captureInProgress());

  p.tick();
  p.completeScreenshot(1, 2, 3);
  // A click after a frame picks the last colour and ends the capture.
  p.pointer.click();
  EXPECT_EQ(p.lines.back(), R"({"hex":"010203","r":1,"g":2,"b":3,"a":1.0})");
  EXPECT_TRUE(p.idle());
}

TEST(PixelProbeLifecycle, ClickOrStopBeforeTheFirstFrameCancels) {
  Probe p;
  p.beginCapture();
  // No frame has been published yet, so lastColor is empty and the click cancels instead of
  // picking.
  p.pointer.click();
  EXPECT_EQ(p.lines, (std::vector<std::string>{std::string(kCancelLine)}));

  p.command("stop");   // idle: nothing
  // The content filter from the first start is kept, so contentRequests stays at 1.
  p.command("start");  // reuses the filter: no new request
  EXPECT_EQ(p.capture.contentRequests, 1);
  EXPECT_TRUE(p.probe.isActive());
  p.command("start");  // active: nothing
  p.command("stop");
  EXPECT_EQ(p.lines,
            (std::vector<std::string>{std::string(kCancelLine), std::string(kCancelLine)}));
}

TEST(PixelProbeLifecycle, LateScreenshotWritesNothing) {
  Probe p;
  p.beginCapture();
  p.command("stop");
  // The stopped capture's screenshot arrives late: no frame line, lastColor stays empty, and the
  // in-progress flag is cleared.
  p.completeScreenshot(9, 9, 9);
  EXPECT_EQ(p.lines, (std::vector<std::string>{std::string(kCancelLine)}));
  EXPECT_FALSE(p.probe.lastColor());
  EXPECT_FALSE(p.probe.captureInProgress());
}

TEST(PixelProbeLifecycle, StopThenStartPublishesTheOutstandingScreenshot) {
  Probe p;
  p.beginCapture();
  p.command("stop");
  p.command("start");
  // A screenshot from the old capture is still outstanding, so the new capture's first request is
  // skipped, and its answer is published for the new capture.
  EXPECT_EQ(p.capture.screenshots.size(), 1u) << "the new capture's first request was skipped";
  p.completeScreenshot(7, 8, 9);
  ASSERT_EQ(p.lines.size(), 2u);
  EXPECT_EQ(json::parse(p.lines[1])["hex"], "070809");
  EXPECT_EQ(p.probe.lastColor()->hex, "070809");
  p.tick();
  EXPECT_EQ(p.capture.screenshots.size(), 1u) << "later frames follow on the timer";
}

TEST(PixelProbeLifecycle, TwoStartsWhileTheContentIsAskedForStartOneCapture) {
  Probe p;
  p.command("start");
  p.command("start");
  // Each start while the content is pending sends a request, but only one timer and one monitor
  // come from the answers.
  EXPECT_EQ(p.capture.contentRequests, 2);
  p.capture.answerContent(kContent);
  p.drain();
  EXPECT_EQ(p.queue.timerCount(), 1u);
  EXPECT_EQ(p.pointer.monitors.size(), 1u);
  p.command("stop");
  EXPECT_TRUE(p.idle()) << "no timer or monitor left that no stop can end";
}

TEST(PixelProbeLifecycle, DeniedThenAskedAgain) {
  Probe p;
  p.command("start");
  p.capture.answerContent(std::nullopt);
  p.drain();
  // A denial leaves no capture, so this stop writes no cancel line.
  p.command("stop");  // waiting or denied: no cancel line
  p.command("start");
  p.capture.answerContent(platform::ShareableContent{});
  p.drain();
  EXPECT_EQ(p.lines,
            (std::vector<std::string>{std::string(kDeniedLine), std::string(kDeniedLine)}));
  // A denied start keeps no filter, so the second start asks again.
  EXPECT_EQ(p.capture.contentRequests, 2);
  EXPECT_FALSE(p.probe.isActive());
}

TEST(PixelProbeLifecycle, FailedFramesWriteNothing) {
  Probe p;
  p.beginCapture();
  auto shot = std::move(p.capture.screenshots.front());
  p.capture.screenshots.clear();
  // A failed screenshot clears the in-progress flag and writes nothing.
  shot.done(std::nullopt);
  p.drain();
  EXPECT_FALSE(p.probe.captureInProgress());
  p.pointer.screen.reset();  // no main screen: skipped without a request
  p.tick();
  EXPECT_TRUE(p.capture.screenshots.empty());
  EXPECT_FALSE(p.probe.captureInProgress());
  EXPECT_TRUE(p.lines.empty());
  EXPECT_TRUE(p.probe.isActive());
}

TEST(PixelProbeLifecycle, QuitWritesNothing) {
  Probe p;
  p.beginCapture();
  p.command("quit");
  // Quit stops the queue without a cancel line.
  EXPECT_TRUE(p.queue.stopped());
  EXPECT_TRUE(p.lines.empty());
}

// A stop or a quit while the first start still waits for the shareable
// content: whatever the answer, no capture begins and nothing is written for
// that start. A later start works as usual.
TEST(PixelProbeLifecycle, StopOrQuitWhileTheContentIsAskedForCancelsTheStart) {
  struct Case {
    const char* name;
    std::vector<std::string> commands;  // after the start, before the answer
    std::optional<platform::ShareableContent> answer;
  };
  const Case cases[] = {
      {"stop, then the content", {"stop"}, kContent},
      {"stop, then no content", {"stop"}, std::nullopt},
      {"stop, then no display", {"stop"}, platform::ShareableContent{}},
      {"stop twice", {"stop", "stop"}, kContent},
      {"start, stop, start: the second start stands", {"stop", "start"}, kContent},
      {"quit", {"quit"}, kContent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p;
    p.command("start");
    for (const auto& cmd : c.commands) p.command(cmd);
    p.capture.answerContent(c.answer);
    p.drain();
    // The capture runs only when the last command before the answer was a start.
    const bool restarted = c.commands.back() == "start";
    EXPECT_EQ(p.probe.isActive(), restarted);
    EXPECT_EQ(p.capture.screenshots.size(), restarted ? 1u : 0u);
    if (!restarted) {
      EXPECT_TRUE(p.idle());
      // Lets any timer left behind fire; no line may come from it.
      p.queue.advance(std::chrono::seconds(1));
      EXPECT_TRUE(p.lines.empty()) << p.lines.front();
    }
    if (c.commands.back() == "quit") {
      EXPECT_TRUE(p.queue.stopped());
      continue;
    }

    p.command("stop");
    p.lines.clear();
    p.command("start");
    if (!p.capture.pendingContent.empty()) {  // no answer gave a filter to keep
      p.capture.answerContent(kContent);
      p.drain();
    }
    EXPECT_TRUE(p.probe.isActive());
    p.completeScreenshot(1, 2, 3);
    p.command("stop");
    ASSERT_EQ(p.lines.size(), 2u);
    EXPECT_EQ(json::parse(p.lines[0])["hex"], "010203");
    EXPECT_EQ(p.lines[1], kCancelLine);
  }
}

// After the display server went away, a start with the filter kept from an
// earlier capture is denied as a first start is, and asks again next time.
TEST(PixelProbeLifecycle, AStartAfterTheDisplayServerWentIsDenied) {
  Probe p;
  p.beginCapture();
  p.completeScreenshot(1, 2, 3);
  p.command("stop");
  p.lines.clear();

  // With the display gone the kept filter is not reused: each start asks afresh.
  p.capture.displayGone = true;
  for (int i = 0; i < 2; ++i) {
    p.command("start");
    EXPECT_EQ(p.capture.contentRequests, 2 + i) << "asked afresh";
    p.capture.answerContent(std::nullopt);  // as the X11 backend answers without a server
    p.drain();
    p.command("stop");
    EXPECT_EQ(p.lines, (std::vector<std::string>{std::string(kDeniedLine)})) << "no cancel line";
    EXPECT_TRUE(p.idle());
    p.lines.clear();
  }

  // A server there again: the content is asked for, and the capture begins.
  p.capture.displayGone = false;
  p.command("start");
  p.capture.answerContent(kContent);
  p.drain();
  EXPECT_TRUE(p.probe.isActive());
  p.command("stop");
  p.command("start");
  // 1 first request + 2 while gone + 1 after = 4; the stop and start after that reuse the filter.
  EXPECT_EQ(p.capture.contentRequests, 4) << "a filter that still works is kept";
}

// Ticks fall 1/30 s apart on average, counted from the start of the capture:
// at 34, 67, 100, 134, ... ms, exactly 300 in ten seconds.
TEST(PixelProbeTimer, TicksThirtyTimesASecondExactly) {
  Probe p;
  p.beginCapture();
  p.completeScreenshot(1, 2, 3);
  std::vector<int64_t> times;
  // Steps of 1 ms record each tick at the first whole millisecond on or after k * 1000 / 30: 33.3
  // gives 34, 66.7 gives 67, and tick 300 falls at exactly 10000.
  for (int ms = 0; ms < 10'000; ++ms) {
    p.queue.advance(std::chrono::milliseconds(1));
    if (!p.capture.screenshots.empty()) {
      times.push_back(p.queue.now().count());
      p.completeScreenshot(1, 2, 3);
    }
  }
  ASSERT_EQ(times.size(), 300u);
  EXPECT_EQ(std::vector<int64_t>(times.begin(), times.begin() + 6),
            (std::vector<int64_t>{34, 67, 100, 134, 167, 200}));
  EXPECT_EQ(times.back(), 10'000);

  // A new capture counts from its own start.
  p.command("stop");
  // The new capture starts at 10005 ms, so its first tick is due at 10038.3 ms: none after 33 ms,
  // one after 34.
  p.queue.advance(std::chrono::milliseconds(5));
  p.command("start");
  p.completeScreenshot(1, 2, 3);
  p.queue.advance(std::chrono::milliseconds(33));
  EXPECT_TRUE(p.capture.screenshots.empty());
  p.queue.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(p.capture.screenshots.size(), 1u);
}

}  // namespace
}  // namespace orvane::pixel_probe
