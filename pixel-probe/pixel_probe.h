#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/line_splitter.h"
#include "platform/pointer_screen.h"
#include "platform/screen_capture.h"
#include "runtime/main_queue.h"

namespace orvane::pixel_probe {

inline constexpr int64_t RADIUS = 10;
// Exactly 1/30 s: a period in whole milliseconds would not be.
using FrameInterval = std::chrono::duration<int64_t, std::ratio<1, 30>>;
inline constexpr FrameInterval FRAME_INTERVAL{1};
inline constexpr std::string_view kReadyLine = R"({"event":"ready"})";
inline constexpr std::string_view kDeniedLine = R"({"error":"screen-recording-denied"})";
inline constexpr std::string_view kCancelLine = R"({"cancelled":true})";

// The colour under the pointer, as the pick line reports it.
struct Color {
  int r = 0, g = 0, b = 0;
  double a = 0;
  std::string hex;
  bool operator==(const Color&) const = default;
};

struct PixelSample {
  Color color;
  std::vector<uint8_t> buf;  // R, G, B, A per pixel, alpha premultiplied, rows from the top
};

// The centre pixel and all pixels of a screenshot (taken over, not copied);
// nothing for an empty one or one whose pixels do not fill it.
std::optional<PixelSample> extractPixels(platform::Image image);

// Where one frame is taken, from the main screen and the pointer.
struct FrameGeometry {
  double mx = 0, fy = 0;  // the pointer, from the top-left of the main screen
  platform::Rect source;  // the square, in points, from the display's top-left
  int64_t pixelSide = 0;  // its side in pixels
};
FrameGeometry frameGeometry(const platform::MainScreen& screen, platform::Point mouse);

// The stream configuration of one screenshot.
platform::StreamConfiguration screenshotConfiguration(const FrameGeometry& geometry);

// A command line: a JSON object whose keys and values are all strings, with a
// "cmd" (of a member given twice, the last counts). Nothing for every other
// line. Read in one pass without a tree.
std::optional<std::string> decodeCommand(const InputLine& line);

std::string pickLine(const Color& color);
std::string frameLine(const Color& color, double mx, double fy, int w, int h, std::string_view px);

using Output = std::function<void(std::string_view)>;

// The sampler's state and lifecycle, on the main queue.
class PixelProbe {
 public:
  PixelProbe(MainQueue& queue, platform::ScreenCapture& capture, platform::PointerScreen& pointer,
             Output output)
      : queue_(queue), capture_(capture), pointer_(pointer), output_(std::move(output)) {}

  void handleCommand(std::string_view cmd);
  void startCapture();
  void stopCapture();
  void captureFrame();

  bool isActive() const { return isActive_; }
  bool captureInProgress() const { return captureInProgress_; }
  const std::optional<Color>& lastColor() const { return lastColor_; }

 private:
  struct FrameValues {
    Color color;
    double mx, fy;
    int w, h;
    std::string px;
  };

  void initSCK(std::function<void()> then);
  void beginCapture();
  void scheduleTick();
  void handleClick();
  void handleCapturedImage(std::optional<platform::Image> image, double mx, double fy);
  void publishFrame(const FrameValues& frame);

  MainQueue& queue_;
  platform::ScreenCapture& capture_;
  platform::PointerScreen& pointer_;
  Output output_;
  std::optional<platform::ContentFilter> captureFilter_;
  bool captureInProgress_ = false;
  std::optional<Color> lastColor_;
  std::optional<MainQueue::Id> frameTimer_;
  std::optional<uint64_t> clickMonitor_;
  bool isActive_ = false;
  // A start that waits for the shareable content remembers this count; a stop
  // or a quit since then (which counts up) has cancelled it.
  uint64_t stops_ = 0;
  // Ticks fall due whole periods after the capture's start.
  std::chrono::milliseconds captureStart_{0};
  int64_t tick_ = 0;
};

}  // namespace orvane::pixel_probe
