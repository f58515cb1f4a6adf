#include "region_stream.h"

#include <cmath>
#include <limits>

#include "common/base64.h"
#include "common/json_guard.h"

namespace orvane::region_stream {
namespace {

using nlohmann::json;

constexpr std::string_view kFramePrefix = R"({"event":"frame","jpeg":")";

// A number whose value is an integer that fits a signed 64-bit integer:
// 320 and 320.0, not 320.5 nor "320".
std::optional<int64_t> integralValue(const json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return int64_t(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d) || d < -0x1p63 || d >= 0x1p63) return std::nullopt;
    return int64_t(d);
  }
  return std::nullopt;
}

const json* member(const json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

int64_t integralMember(const json& object, const char* key, int64_t fallback) {
  const json* value = member(object, key);
  if (!value) return fallback;
  return integralValue(*value).value_or(fallback);
}

// A stream's frame receiver: hands the frames to the shared delegate with the
// stream's generation.
class StreamOutput final : public platform::FrameReceiver {
 public:
  StreamOutput(std::shared_ptr<StreamDelegate> delegate, uint64_t generation)
      : delegate_(std::move(delegate)), generation_(generation) {}
  bool wantsFrame() override { return delegate_->wantsFrame(generation_); }
  void didOutputFrame(const platform::Frame& frame) override {
    delegate_->didOutputFrame(frame, generation_);
  }

 private:
  std::shared_ptr<StreamDelegate> delegate_;
  uint64_t generation_;
};

// Reads a command line event by event and keeps only the members a command
// uses ("cmd", the start parameters, and x, y, w, h of "sourceRect"), so that
// any valid line up to the input cap is taken, however many values it holds.
// What is kept is what a full tree would hold for those members: of a member
// given twice the last counts, and an array or object that is not needed is
// kept as an empty one of its kind (never a number or a string).
class CommandReader final : public json::json_sax_t {
 public:
  std::optional<Command> command() {
    if (!isObject_) return std::nullopt;
    const json* cmd = member(object_, "cmd");
    if (!cmd || !cmd->is_string()) return std::nullopt;
    std::string word = cmd->get<std::string>();
    return Command{std::move(word), std::move(object_)};
  }

  bool null() override { return value(json(nullptr)); }
  bool boolean(bool v) override { return value(json(v)); }
  bool number_integer(number_integer_t v) override { return value(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return value(json(v)); }
  bool string(string_t& v) override { return value(json(std::move(v))); }
  bool binary(binary_t&) override { return false; }
  bool key(string_t& name) override {
    if (depth_ == 1) {
      kept_ = isKept(name, kTopMembers) ? &object_[name] : nullptr;
      inRect_ = false;
      if (kept_ && name == "sourceRect") rect_ = kept_;
    } else if (depth_ == 2 && inRect_) {
      kept_ = isKept(name, kRectMembers) ? &(*rect_)[name] : nullptr;
    } else {
      kept_ = nullptr;
    }
    return true;
  }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  static constexpr std::string_view kTopMembers[] = {
      "cmd", "excludeWindowId", "targetWidth", "targetHeight", "fps", "sourceRect"};
  static constexpr std::string_view kRectMembers[] = {"x", "y", "w", "h"};

  template <size_t N>
  static bool isKept(std::string_view name, const std::string_view (&names)[N]) {
    for (auto n : names) {
      if (n == name) return true;
    }
    return false;
  }

  bool value(json v) {
    if (depth_ == 0) return true;  // a lone value: not an object, refused below
    if (kept_) *kept_ = std::move(v);
    kept_ = nullptr;
    return true;
  }

  bool open(json empty) {
    if (depth_ == 0) {
      isObject_ = empty.is_object();
    } else {
      // A "sourceRect" object is read member by member; any other kept
      // member's array or object stays empty.
      if (kept_ && depth_ == 1 && kept_ == rect_ && empty.is_object()) inRect_ = true;
      if (kept_) *kept_ = std::move(empty);
      kept_ = nullptr;
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1) inRect_ = false;
    return true;
  }

  json object_ = json::object();
  bool isObject_ = false;
  size_t depth_ = 0;      // arrays and objects open
  json* kept_ = nullptr;  // where the next value goes, if it is kept
  json* rect_ = nullptr;  // the "sourceRect" member, once named
  bool inRect_ = false;   // reading the members of a "sourceRect" object
};

}  // namespace

std::optional<Command> decodeCommand(const InputLine& line) {
  if (line.overLong) return std::nullopt;
  CommandReader reader;
  if (!scanJsonLine(line.text, reader)) return std::nullopt;
  return reader.command();
}

StartParameters decodeStartParameters(const json& command) {
  StartParameters p;
  if (const json* id = member(command, "excludeWindowId")) {
    auto value = integralValue(*id);
    if (value && *value >= 0 && *value <= 4294967295) p.excludeWindowId = uint32_t(*value);
  }
  p.tw = integralMember(command, "targetWidth", p.tw);
  p.th = integralMember(command, "targetHeight", p.th);
  p.fps = integralMember(command, "fps", p.fps);
  if (const json* rect = member(command, "sourceRect"); rect && rect->is_object()) {
    const json *x = member(*rect, "x"), *y = member(*rect, "y"), *w = member(*rect, "w"),
               *h = member(*rect, "h");
    if (x && y && w && h && x->is_number() && y->is_number() && w->is_number() && h->is_number()) {
      p.sourceRect =
          platform::Rect{x->get<double>(), y->get<double>(), w->get<double>(), h->get<double>()};
    }
  }
  return p;
}

platform::StreamConfiguration makeStreamConfiguration(
    const platform::DisplayInfo& display, int64_t fps,
    const std::optional<platform::Rect>& sourceRect) {
  platform::StreamConfiguration configuration;
  configuration.width = display.width;
  configuration.height = display.height;
  // No rate, or a negative one, is no rate at all: take the default rather
  // than leave the pace to chance. Rates beyond the timescale's range mean
  // "as fast as possible".
  if (fps <= 0) fps = 60;
  configuration.frameRateTimescale =
      int32_t(std::min<int64_t>(fps, std::numeric_limits<int32_t>::max()));
  configuration.pixelFormat = platform::kPixelFormatBGRA;
  configuration.showsCursor = true;
  configuration.capturesAudio = false;
  configuration.queueDepth = 3;
  if (sourceRect) {
    configuration.sourceRect = sourceRect;
    // Truncated magnitudes; a size that is not finite or does not fit reads
    // as 0, which the stream refuses to start.
    auto size = [](double v) {
      const double m = std::fabs(v);
      return std::isfinite(m) && m < 0x1p63 ? int64_t(m) : int64_t{0};
    };
    configuration.width = size(sourceRect->width);
    configuration.height = size(sourceRect->height);
  }
  return configuration;
}

std::string errorLine(std::string_view description) {
  return R"({"error":)" + json(description).dump(-1, ' ', false, json::error_handler_t::replace) +
         "}";
}

bool targetGivesFrames(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kMaxJpegSide && height <= kMaxJpegSide &&
         width * height <= kMaxTargetPixels;
}

StreamDelegate::StreamDelegate(std::shared_ptr<FrameState> state, MainQueue& queue, Output output)
    : state_(std::move(state)), queue_(queue), output_(std::move(output)) {}

std::shared_ptr<platform::FrameReceiver> StreamDelegate::receiverFor(uint64_t generation) {
  // The receiver keeps the delegate alive; the delegate never holds receivers.
  return std::make_shared<StreamOutput>(shared_from_this(), generation);
}

bool StreamDelegate::isCurrent(uint64_t generation) const {
  return state_->isStreaming && state_->generation == generation;
}

bool StreamDelegate::wantsFrame(uint64_t generation) const {
  return isCurrent(generation) && targetGivesFrames(state_->targetWidth, state_->targetHeight) &&
         state_->waitingFrames.load() < kMaxWaitingFrames;
}

void StreamDelegate::didOutputFrame(const platform::Frame& frame, uint64_t generation) {
  if (!isCurrent(generation)) return;
  if (!frame.pixels || frame.width <= 0 || frame.height <= 0) return;
  const int64_t tw = state_->targetWidth, th = state_->targetHeight;
  if (!targetGivesFrames(tw, th)) return;
  // A stream may deliver without asking first: the frame takes a place among
  // the waiting ones before any work is done, or is dropped.
  if (state_->waitingFrames.fetch_add(1) >= kMaxWaitingFrames) {
    state_->waitingFrames.fetch_sub(1);
    // What this frame changed is not in the kept picture: the next is whole.
    std::lock_guard lock(encoding_);
    keptGeneration_.reset();
    return;
  }
  std::string line;
  {
    std::lock_guard lock(encoding_);
    const size_t stride = size_t(tw) * 4;
    const size_t bytes = stride * size_t(th);
    bool scaled = false;
    std::optional<std::span<const RowRange>> redone;
    // A stop while another stream's frame held the lock: no work for this one.
    if (isCurrent(generation)) {
      try {
        if (scaled_.size() != bytes) {
          keptGeneration_.reset();
          scaled_ = {};  // never the old and the new bitmap at once
          scaled_.resize(bytes);
        }
        redone = scaleFrame(frame, generation, int(tw), int(th));
        scaled = true;
      } catch (const std::bad_alloc&) {
        keptGeneration_.reset();
        scaled_ = {};
        scaler_ = AreaScaler();
      }
    } else {
      keptGeneration_.reset();
    }
    // Scaling a large frame takes a while; a stop in the meantime spares the
    // encoding.
    if (scaled && isCurrent(generation)) {
      const int quality = int(std::lround(JPEG_QUALITY * 100));
      // The JPEG of the picture before this frame's changes is the encoder's:
      // only the rows they touched are coded again.
      auto jpeg = redone && jpegKept_
                      ? encoder_.encodeChangedBGRX(scaled_.data(), int(tw), int(th), stride,
                                                   quality, *redone)
                      : encoder_.encodeBGRX(scaled_.data(), int(tw), int(th), stride, quality);
      jpegKept_ = !jpeg.empty();
      if (!jpeg.empty()) {
        line.reserve(kFramePrefix.size() + (jpeg.size() + 2) / 3 * 4 + 48);
        line = kFramePrefix;
        base64EncodeAppend(jpeg, line);
      }
    } else {
      jpegKept_ = false;  // scaled_ may have changed without being coded
    }
  }
  if (line.empty()) {
    state_->waitingFrames.fetch_sub(1);
    return;
  }
  queue_.post([state = state_, output = output_, generation, line = std::move(line)]() mutable {
    state->waitingFrames.fetch_sub(1);
    // A stop handled since the frame was made (or a newer stream) drops it.
    if (!state->isStreaming || state->generation != generation) return;
    line += R"(","w":)";
    line += std::to_string(state->targetWidth.load());
    line += R"(,"h":)";
    line += std::to_string(state->targetHeight.load());
    line += '}';
    output(line);
  });
}

std::optional<std::span<const RowRange>> StreamDelegate::scaleFrame(const platform::Frame& frame,
                                                                    uint64_t generation, int tw,
                                                                    int th) {
  const size_t stride = size_t(tw) * 4;
  // The target size of a stream never changes while it runs, so the kept
  // picture is this stream's at this size when the generation and frame size
  // match.
  const bool patch = frame.partial && keptGeneration_ == generation && keptWidth_ == frame.width &&
                     keptHeight_ == frame.height;
  keptGeneration_.reset();  // until the picture is complete
  std::optional<std::span<const RowRange>> redone;
  if (patch) {
    changed_.clear();
    for (const auto& area : frame.changed)
      changed_.push_back({area.x, area.y, area.width, area.height});
    redone = scaler_.scaleChanged(frame.pixels, frame.width, frame.height, frame.bytesPerRow,
                                  scaled_.data(), tw, th, stride, changed_);
  } else {
    scaler_.scale(frame.pixels, frame.width, frame.height, frame.bytesPerRow, scaled_.data(), tw,
                  th, stride);
  }
  keptGeneration_ = generation;
  keptWidth_ = frame.width;
  keptHeight_ = frame.height;
  return redone;
}

RegionStream::RegionStream(MainQueue& queue, platform::ScreenCapture& capture, Output output,
                           std::function<void()> quit)
    : queue_(queue),
      capture_(capture),
      output_(std::move(output)),
      quit_(std::move(quit)),
      state_(std::make_shared<FrameState>()),
      streamDelegate_(std::make_shared<StreamDelegate>(state_, queue_, output_)) {}

void RegionStream::handleCommand(const Command& command) {
  if (command.word == "start") {
    startCapture(decodeStartParameters(command.object));
  } else if (command.word == "stop") {
    stopCapture();
  } else if (command.word == "quit") {
    stopCapture();
    quit_();
  }
}

void RegionStream::startCapture(const StartParameters& parameters) {
  if (state_->isStreaming) return;
  // A second start while one is under way would leave a capture that no stop
  // can end: only the first counts.
  if (startUnderWay_) return;
  state_->targetWidth = parameters.tw;
  state_->targetHeight = parameters.th;
  const uint64_t generation = ++lastGeneration_;
  startUnderWay_ = generation;
  capture_.getShareableContent(
      [this, parameters, generation](std::optional<platform::ShareableContent> content) {
        queue_.post([this, parameters, generation, content = std::move(content)]() mutable {
          captureSetup(std::move(content), parameters, generation);
        });
      });
}

void RegionStream::captureSetup(std::optional<platform::ShareableContent> content,
                                const StartParameters& parameters, uint64_t generation) {
  if (startUnderWay_ != generation) return;  // stopped while the content was asked for
  if (!content || content->displays.empty()) {
    startUnderWay_.reset();
    output_(kDeniedLine);
    return;
  }
  platform::ContentFilter filter{content->displays.front(), {}};
  if (parameters.excludeWindowId) {
    for (const auto& window : content->windows) {
      if (window.windowID == *parameters.excludeWindowId) {
        filter.excludedWindows.push_back(window);
        break;
      }
    }
  }
  auto configuration =
      makeStreamConfiguration(filter.display, parameters.fps, parameters.sourceRect);
  std::shared_ptr<platform::CaptureStream> stream = capture_.makeStream(filter, configuration);
  if (auto error = stream->addStreamOutput(streamDelegate_->receiverFor(generation))) {
    startUnderWay_.reset();
    output_(errorLine(*error));
    return;
  }
  stream->startCapture([this, stream, generation](std::optional<std::string> error) {
    queue_.post([this, stream, generation, error = std::move(error)]() mutable {
      startCompletion(std::move(error), std::move(stream), generation);
    });
  });
}

void RegionStream::startCompletion(std::optional<std::string> error,
                                   std::shared_ptr<platform::CaptureStream> stream,
                                   uint64_t generation) {
  if (startUnderWay_ != generation) {
    // Stopped while the stream was starting: it ends here, without a word.
    stream->stopCapture();
    return;
  }
  startUnderWay_.reset();
  if (error) {
    output_(errorLine(*error));
    return;
  }
  state_->generation = generation;
  state_->isStreaming = true;
  stream_ = std::move(stream);
}

void RegionStream::stopCapture() {
  // A start under way is cancelled: when it completes, its stream is dropped.
  startUnderWay_.reset();
  if (!state_->isStreaming) return;
  state_->isStreaming = false;
  if (stream_) stream_->stopCapture();
  stream_.reset();
}

}  // namespace orvane::region_stream
