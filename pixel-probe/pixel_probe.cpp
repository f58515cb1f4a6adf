#include "pixel_probe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "common/base64.h"
#include "common/json_guard.h"
#include "common/number_text.h"

namespace orvane::pixel_probe {
namespace {

constexpr int64_t kSize = 2 * RADIUS + 1;

// min(p, q) is q when q < p and p otherwise; max(0, v) is v when v >= 0 and 0
// otherwise, so a value that is not a number becomes 0.
double minOf(double p, double q) { return q < p ? q : p; }
double maxZero(double v) { return v >= 0 ? v : 0; }

// Truncated toward zero, kept within what a line can carry.
int64_t truncated(double v) {
  if (!(v == v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return int64_t(v);
}

// Reads a command line event by event, without a tree, so that any valid line
// up to the input cap is taken however many values it holds. Of a member given
// twice the last counts, as in a parsed object: a member whose value is not a
// string refuses the line unless a later string value replaces it.
class CommandReader final : public nlohmann::json::json_sax_t {
 public:
  std::optional<std::string> command() {
    if (!isObject_ || !notStrings_.empty()) return std::nullopt;
    return std::move(cmd_);
  }

  bool null() override { return other(); }
  bool boolean(bool) override { return other(); }
  bool number_integer(number_integer_t) override { return other(); }
  bool number_unsigned(number_unsigned_t) override { return other(); }
  bool number_float(number_float_t, const string_t&) override { return other(); }
  bool string(string_t& value) override {
    if (depth_ == 1) {
      notStrings_.erase(key_);
      if (key_ == "cmd") cmd_ = std::move(value);
    }
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool key(string_t& name) override {
    if (depth_ == 1) key_ = std::move(name);
    return true;
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) isObject_ = true;
    return open();
  }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return --depth_, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool open() {
    other();
    ++depth_;
    return true;
  }
  // A value that is not a string: at the top of the object it is the
  // member's value for now.
  bool other() {
    if (depth_ == 1) {
      notStrings_.insert(key_);
      if (key_ == "cmd") cmd_.reset();
    }
    return true;
  }

  size_t depth_ = 0;  // arrays and objects open
  bool isObject_ = false;
  std::string key_;
  std::optional<std::string> cmd_;
  std::unordered_set<std::string> notStrings_;  // members whose last value is not a string
};

}  // namespace

std::optional<PixelSample> extractPixels(platform::Image image) {
  const int w = image.width, h = image.height;
  // The image is what a bitmap context holds (R, G, B, A, premultiplied),
  // which is what the frame line carries: the pixels are taken as they are.
  if (w < 1 || h < 1 || image.pixels.size() != size_t(w) * size_t(h) * 4) return std::nullopt;
  PixelSample sample;
  sample.buf = std::move(image.pixels);
  const size_t i = ((size_t(h) / 2) * size_t(w) + size_t(w) / 2) * 4;
  Color& c = sample.color;
  c.r = sample.buf[i];
  c.g = sample.buf[i + 1];
  c.b = sample.buf[i + 2];
  c.a = sample.buf[i + 3] / 255.0;
  char hex[7];
  std::snprintf(hex, sizeof hex, "%02X%02X%02X", c.r, c.g, c.b);
  c.hex = hex;
  return sample;
}

FrameGeometry frameGeometry(const platform::MainScreen& screen, platform::Point mouse) {
  const double size = double(kSize);
  FrameGeometry g;
  g.mx = mouse.x;
  g.fy = screen.height - mouse.y;
  const double left = maxZero(minOf(g.mx - double(RADIUS), screen.width - size));
  const double top = maxZero(minOf(g.fy - double(RADIUS), screen.height - size));
  g.source = {std::round(left), std::round(top), size, size};  // halves away from zero
  const double scale = std::trunc(screen.backingScaleFactor);
  g.pixelSide = kSize * (scale >= 0 && scale < 1e6 ? int64_t(scale) : 0);
  return g;
}

platform::StreamConfiguration screenshotConfiguration(const FrameGeometry& geometry) {
  platform::StreamConfiguration configuration;
  configuration.capturesAudio = false;
  configuration.width = geometry.pixelSide;
  configuration.height = geometry.pixelSide;
  configuration.sourceRect = geometry.source;
  configuration.pixelFormat = platform::kPixelFormatBGRA;
  configuration.showsCursor = false;
  return configuration;
}

std::optional<std::string> decodeCommand(const InputLine& line) {
  if (line.overLong) return std::nullopt;
  CommandReader reader;
  if (!scanJsonLine(line.text, reader)) return std::nullopt;
  return reader.command();
}

std::string pickLine(const Color& c) {
  return R"({"hex":")" + c.hex + R"(","r":)" + std::to_string(c.r) + R"(,"g":)" +
         std::to_string(c.g) + R"(,"b":)" + std::to_string(c.b) + R"(,"a":)" +
         shortestDoubleText(c.a) + "}";
}

std::string frameLine(const Color& c, double mx, double fy, int w, int h, std::string_view px) {
  std::string line;
  line.reserve(px.size() + 160);
  line += R"({"s":1,"hex":")";
  line += c.hex;
  line += R"(","r":)" + std::to_string(c.r) + R"(,"g":)" + std::to_string(c.g) + R"(,"b":)" +
          std::to_string(c.b);
  line += R"(,"a":)" + shortestDoubleText(c.a);
  line += R"(,"x":)" + std::to_string(truncated(mx)) + R"(,"y":)" + std::to_string(truncated(fy));
  line += R"(,"w":)" + std::to_string(w) + R"(,"h":)" + std::to_string(h);
  line += R"(,"px":")";
  line += px;
  line += R"("})";
  return line;
}

void PixelProbe::handleCommand(std::string_view cmd) {
  if (cmd == "start") {
    startCapture();
  } else if (cmd == "stop") {
    if (isActive_) output_(kCancelLine);
    ++stops_;  // a start still waiting for the content is cancelled too
    stopCapture();
  } else if (cmd == "quit") {
    // Without a line: nothing of a start under way, nor of a frame already
    // on the queue, may come out before the program ends.
    ++stops_;
    stopCapture();
    queue_.terminate();
  }
}

void PixelProbe::startCapture() {
  if (isActive_) return;
  initSCK([this] { beginCapture(); });
}

void PixelProbe::initSCK(std::function<void()> then) {
  // A filter kept from an earlier capture is of no use once the display server
  // has gone: ask again, as the first start does, and be told so.
  if (captureFilter_ && !capture_.canCapture(*captureFilter_)) captureFilter_.reset();
  if (captureFilter_) {
    then();
    return;
  }
  const uint64_t stops = stops_;
  capture_.getShareableContent(
      [this, stops, then = std::move(then)](std::optional<platform::ShareableContent> content) {
        queue_.post([this, stops, then, content = std::move(content)] {
          // Stopped while waiting: the host no longer wants this capture, nor
          // any line about it.
          const bool cancelled = stops != stops_;
          if (!content || content->displays.empty()) {
            if (!cancelled) output_(kDeniedLine);
            return;
          }
          captureFilter_ = platform::ContentFilter{content->displays.front(), {}};
          if (!cancelled) then();
        });
      });
}

void PixelProbe::beginCapture() {
  // Two starts while the first content request was out both end here: the
  // second must not start a timer and a monitor that no stop could end.
  if (isActive_) return;
  isActive_ = true;
  lastColor_.reset();
  captureStart_ = queue_.now();
  tick_ = 0;
  captureFrame();
  scheduleTick();
  if (auto token = pointer_.addGlobalLeftMouseUpMonitor([this] { handleClick(); }))
    clickMonitor_ = *token;
}

void PixelProbe::scheduleTick() {
  // Each tick falls due a whole number of periods after the start, not one
  // period after the tick before: timers count whole milliseconds, and 33 ms
  // a tick would make 30.3 frames a second. A tick that came late skips the
  // ones it missed instead of catching up with a burst.
  const std::chrono::milliseconds elapsed = queue_.now() - captureStart_;
  tick_ = std::max(tick_ + 1, std::chrono::floor<FrameInterval>(elapsed).count() + 1);
  const auto due = std::chrono::ceil<std::chrono::milliseconds>(tick_ * FRAME_INTERVAL);
  frameTimer_ = queue_.after(due - elapsed, [this] {
    frameTimer_.reset();
    scheduleTick();
    captureFrame();
  });
}

void PixelProbe::handleClick() {
  if (!isActive_) return;  // a click already on its way when the capture ended
  output_(lastColor_ ? pickLine(*lastColor_) : std::string(kCancelLine));
  stopCapture();
}

void PixelProbe::stopCapture() {
  if (!isActive_) return;
  isActive_ = false;
  if (frameTimer_) queue_.cancel(*frameTimer_);
  frameTimer_.reset();
  if (clickMonitor_) pointer_.removeMonitor(*clickMonitor_);
  clickMonitor_.reset();
  lastColor_.reset();
}

void PixelProbe::captureFrame() {
  if (!isActive_ || captureInProgress_ || !captureFilter_) return;
  auto screen = pointer_.mainScreen();
  if (!screen) return;
  const FrameGeometry geometry = frameGeometry(*screen, pointer_.mouseLocation());
  captureInProgress_ = true;
  const double mx = geometry.mx, fy = geometry.fy;
  capture_.captureImage(*captureFilter_, screenshotConfiguration(geometry),
                        [this, mx, fy](std::optional<platform::Image> image) {
                          handleCapturedImage(std::move(image), mx, fy);
                        });
}

void PixelProbe::handleCapturedImage(std::optional<platform::Image> image, double mx, double fy) {
  // On the platform's thread: only the arguments are touched here.
  if (image) {
    const int w = image->width, h = image->height;
    if (auto sample = extractPixels(std::move(*image))) {
      FrameValues frame{std::move(sample->color), mx, fy, w, h, base64Encode(sample->buf)};
      queue_.post([this, frame = std::move(frame)] { publishFrame(frame); });
    }
  }
  // Always last, behind the frame: the next screenshot waits for this one.
  queue_.post([this] { captureInProgress_ = false; });
}

void PixelProbe::publishFrame(const FrameValues& frame) {
  if (!isActive_) return;  // completed after a stop or a pick
  lastColor_ = frame.color;
  output_(frameLine(frame.color, frame.mx, frame.fy, frame.w, frame.h, frame.px));
}

}  // namespace orvane::pixel_probe
