#include "pixel_probe.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <nlohmann/json.hpp>

#include "fake/fake_pointer_screen.h"
#include "fake/fake_screen_capture.h"

namespace orvane::pixel_probe {
namespace {

using nlohmann::json;
using platform::Rect;

const platform::ShareableContent kContent{{{1, 1512, 982, Rect{0, 0, 1512, 982}}}, {}};

// A BGRA image of one colour, with `centre` at row h/2, column w/2.
platform::Image imageOf(int w, int h, std::array<uint8_t, 4> bgra, std::array<uint8_t, 4> centre) {
  platform::Image image{w, h, size_t(w) * 4, std::vector<uint8_t>(size_t(w) * size_t(h) * 4)};
  for (size_t i = 0; i < image.pixels.size(); i += 4)
    std::copy(bgra.begin(), bgra.end(), &image.pixels[i]);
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FrameGeometry g = frameGeometry(c.screen, c.mouse);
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

TEST(ExtractPixels, TakesTheCentrePixelAndEveryPixel) {
  // 42 x 42: the centre is row 21, column 21 (bytes B, G, R, A).
  auto sample = extractPixels(imageOf(42, 42, {10, 20, 30, 255}, {0, 128, 255, 255}));
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->color, (Color{255, 128, 0, 1.0, "FF8000"}));
  EXPECT_EQ(sample->buf.size(), 42u * 42 * 4);
  EXPECT_EQ(std::vector<uint8_t>(sample->buf.begin(), sample->buf.begin() + 4),
            (std::vector<uint8_t>{30, 20, 10, 255}));

  // A translucent pixel: colours premultiplied by its alpha.
  auto translucent = extractPixels(imageOf(21, 21, {0, 0, 0, 0}, {255, 255, 200, 128}));
  ASSERT_TRUE(translucent);
  EXPECT_EQ(translucent->color, (Color{100, 128, 128, 128 / 255.0, "648080"}));
  EXPECT_EQ(translucent->buf[3], 0);

  EXPECT_FALSE(extractPixels(platform::Image{0, 21, 0, {}}));
  EXPECT_FALSE(extractPixels(platform::Image{21, 0, 84, {}}));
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
  for (const auto& [color, line] : picks) EXPECT_EQ(pickLine(color), line);

  EXPECT_EQ(
      frameLine({255, 128, 0, 1.0, "FF8000"}, 100.9, -3.7, 42, 42, "QUJD"),
      R"({"s":1,"hex":"FF8000","r":255,"g":128,"b":0,"a":1.0,"x":100,"y":-3,"w":42,"h":42,"px":"QUJD"})");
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
  };
  for (const auto& [text, cmd] : cases) EXPECT_EQ(decodeCommand({text, false}), cmd) << text;
  EXPECT_FALSE(decodeCommand({"", true}));
}

// The sampler with every service faked; the main queue and the timer run
// when the test says.
struct Probe {
  fake::FakeScreenCapture capture;
  fake::FakePointerScreen pointer;
  std::deque<std::function<void()>> queue;
  std::map<uint64_t, std::function<void()>> timers;
  uint64_t lastTimer = 0;
  std::vector<std::string> lines;
  bool quit = false;
  PixelProbe probe{{capture, pointer,
                    [this](std::function<void()> w) { queue.push_back(std::move(w)); },
                    [this](std::string_view l) { lines.emplace_back(l); },
                    [this](std::chrono::milliseconds period, std::function<void()> tick) {
                      EXPECT_EQ(period.count(), 33);
                      timers[++lastTimer] = std::move(tick);
                      return lastTimer;
                    },
                    [this](uint64_t timer) { timers.erase(timer); }, [this] { quit = true; }}};

  void drain() {
    while (!queue.empty()) {
      auto w = std::move(queue.front());
      queue.pop_front();
      w();
    }
  }
  void command(const std::string& cmd) {
    probe.handleCommand(cmd);
    drain();
  }
  void tick() {
    auto copy = timers;
    for (auto& [id, tick] : copy) tick();
  }
  // Answers the oldest outstanding screenshot with a 42 x 42 image whose
  // centre is (r, g, b).
  void completeScreenshot(uint8_t r, uint8_t g, uint8_t b) {
    ASSERT_FALSE(capture.screenshots.empty());
    auto shot = std::move(capture.screenshots.front());
    capture.screenshots.erase(capture.screenshots.begin());
    shot.done(imageOf(42, 42, {0, 0, 0, 255}, {b, g, r, 255}));
    drain();
  }
  void beginCapture() {
    command("start");
    capture.answerContent(kContent);
    drain();
  }
};

TEST(PixelProbeLifecycle, FramesThenAPick) {
  Probe p;
  p.beginCapture();
  EXPECT_TRUE(p.probe.isActive());
  ASSERT_EQ(p.capture.screenshots.size(), 1u) << "the first screenshot at once";
  EXPECT_EQ(p.capture.screenshots[0].configuration.sourceRect, (Rect{90, 471, 21, 21}));
  EXPECT_EQ(p.timers.size(), 1u);
  EXPECT_EQ(p.pointer.monitors.size(), 1u);

  p.tick();  // one screenshot outstanding: the tick is dropped
  EXPECT_EQ(p.capture.screenshots.size(), 1u);
  p.completeScreenshot(255, 128, 0);
  ASSERT_EQ(p.lines.size(), 1u);
  const json frame = json::parse(p.lines[0]);
  EXPECT_EQ(frame["hex"], "FF8000");
  EXPECT_EQ(frame["x"], 100);
  EXPECT_EQ(frame["y"], 481);
  EXPECT_EQ(frame["w"], 42);
  EXPECT_EQ(frame["px"].get<std::string>().size(), 9408u);
  EXPECT_FALSE(p.probe.captureInProgress());

  p.tick();
  p.completeScreenshot(1, 2, 3);
  p.pointer.click();
  EXPECT_EQ(p.lines.back(), R"({"hex":"010203","r":1,"g":2,"b":3,"a":1.0})");
  EXPECT_FALSE(p.probe.isActive());
  EXPECT_TRUE(p.timers.empty());
  EXPECT_TRUE(p.pointer.monitors.empty());
}

TEST(PixelProbeLifecycle, ClickOrStopBeforeTheFirstFrameCancels) {
  Probe p;
  p.beginCapture();
  p.pointer.click();
  EXPECT_EQ(p.lines, (std::vector<std::string>{std::string(kCancelLine)}));

  p.command("stop");   // idle: nothing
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
  EXPECT_EQ(p.capture.contentRequests, 2);
  p.capture.answerContent(kContent);
  p.drain();
  EXPECT_EQ(p.timers.size(), 1u);
  EXPECT_EQ(p.pointer.monitors.size(), 1u);
  p.command("stop");
  EXPECT_TRUE(p.timers.empty()) << "no timer left that no stop can end";
  EXPECT_TRUE(p.pointer.monitors.empty());
}

TEST(PixelProbeLifecycle, DeniedThenAskedAgain) {
  Probe p;
  p.command("start");
  p.capture.answerContent(std::nullopt);
  p.drain();
  p.command("stop");  // waiting or denied: no cancel line
  p.command("start");
  p.capture.answerContent(platform::ShareableContent{});
  p.drain();
  EXPECT_EQ(p.lines,
            (std::vector<std::string>{std::string(kDeniedLine), std::string(kDeniedLine)}));
  EXPECT_EQ(p.capture.contentRequests, 2);
  EXPECT_FALSE(p.probe.isActive());
}

TEST(PixelProbeLifecycle, FailedFramesWriteNothing) {
  Probe p;
  p.beginCapture();
  auto shot = std::move(p.capture.screenshots.front());
  p.capture.screenshots.clear();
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
  EXPECT_TRUE(p.quit);
  EXPECT_TRUE(p.lines.empty());
}

}  // namespace
}  // namespace orvane::pixel_probe
