#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/area_scaler.h"
#include "common/jpeg_encoder.h"
#include "common/line_splitter.h"
#include "platform/screen_capture.h"
#include "runtime/main_queue.h"

namespace orvane::region_stream {

inline constexpr std::string_view kReadyLine = R"({"event":"ready"})";
inline constexpr std::string_view kDeniedLine = R"({"error":"screen-recording-denied"})";
inline constexpr double JPEG_QUALITY = 0.7;
// The largest scaled frame we make, in pixels (a little over 8K, 7680 x 4320;
// 128 MiB of bitmap).
inline constexpr int64_t kMaxTargetPixels = int64_t{1} << 25;
// The longest side our JPEG encoder writes: libjpeg stops a little short of
// the format's 65535.
inline constexpr int64_t kMaxJpegSide = 65500;
// Finished frame lines that may wait for the main queue at once.
inline constexpr int kMaxWaitingFrames = 2;

struct StartParameters {
  std::optional<uint32_t> excludeWindowId;
  int64_t tw = 300;
  int64_t th = 194;
  int64_t fps = 60;
  std::optional<platform::Rect> sourceRect;
  bool operator==(const StartParameters&) const = default;
};

struct Command {
  std::string word;
  // The members a command uses, as the line gave them; the rest is left out.
  nlohmann::json object;
};

// One input line as a command: a single JSON object with a string "cmd".
// Nothing for every other line (which is skipped silently). Read in one pass
// that keeps only the members a command uses, so any valid line up to the
// input cap is a command, however many values it holds.
std::optional<Command> decodeCommand(const InputLine& line);

// The start parameters of a "start" command, each member checked on its own
// and replaced by its default when missing or unusable.
StartParameters decodeStartParameters(const nlohmann::json& command);

// The stream configuration for capturing `display` at `fps` frames a second at
// most, limited to `sourceRect` when given.
platform::StreamConfiguration makeStreamConfiguration(
    const platform::DisplayInfo& display, int64_t fps,
    const std::optional<platform::Rect>& sourceRect);

// {"error":"<description>"} with the description escaped as a JSON string.
std::string errorLine(std::string_view description);

// Whether frames of this size can be made at all: both sides positive and
// within a JPEG's limit, and no more than kMaxTargetPixels pixels. A capture
// with any other target runs but does no work for its frames and writes none.
bool targetGivesFrames(int64_t width, int64_t height);

// What the frame pipeline shares with the main queue. The main queue alone
// changes the flag, the target and the generation; the capture threads read
// them without locks.
struct FrameState {
  std::atomic<bool> isStreaming{false};
  std::atomic<int64_t> targetWidth{300};
  std::atomic<int64_t> targetHeight{194};
  // The stream whose frames are wanted; frames of an older stream that are
  // still on their way are dropped.
  std::atomic<uint64_t> generation{0};
  // Frames being made or waiting for the main queue to write them: a capture
  // thread takes a place before the work, the main queue gives it back.
  std::atomic<int> waitingFrames{0};
};

using Output = std::function<void(std::string_view)>;

// Turns frames into frame lines: scaled to the target size by area averaging,
// JPEG at JPEG_QUALITY, Base64. Shared by every stream; each stream hands its
// frames in through a receiver that carries the stream's generation.
class StreamDelegate : public std::enable_shared_from_this<StreamDelegate> {
 public:
  // `queue` is posted to from the capture threads; it outlives every stream.
  StreamDelegate(std::shared_ptr<FrameState> state, MainQueue& queue, Output output);

  std::shared_ptr<platform::FrameReceiver> receiverFor(uint64_t generation);

  // On a capture thread.
  bool wantsFrame(uint64_t generation) const;
  void didOutputFrame(const platform::Frame& frame, uint64_t generation);

 private:
  bool isCurrent(uint64_t generation) const;

  std::shared_ptr<FrameState> state_;
  MainQueue& queue_;
  Output output_;
  // Scales `frame` into scaled_: only what changed when the frame says what
  // did and scaled_ holds the picture of the frame before it, and then says
  // which rows it redid; whole otherwise. Under encoding_.
  std::optional<std::span<const RowRange>> scaleFrame(const platform::Frame& frame,
                                                      uint64_t generation, int tw, int th);

  std::mutex encoding_;  // two streams may overlap for a moment around a restart
  AreaScaler scaler_;
  JpegEncoder encoder_;
  std::vector<uint8_t> scaled_;
  // Whose picture scaled_ holds: the stream, and the size of the frame it was
  // made from. No stream's, once a frame went by without being scaled.
  std::optional<uint64_t> keptGeneration_;
  int keptWidth_ = 0, keptHeight_ = 0;
  std::vector<AreaScaler::Area> changed_;
  // Whether encoder_ coded the picture in scaled_ last, so that the next
  // frame's JPEG can be coded again where that frame changed it alone.
  bool jpegKept_ = false;
};

// The capture control of the program: start, stop and the lines they cause.
// Runs on the main queue.
class RegionStream {
 public:
  RegionStream(MainQueue& queue, platform::ScreenCapture& capture, Output output,
               std::function<void()> quit);

  void handleCommand(const Command& command);
  void startCapture(const StartParameters& parameters);
  void stopCapture();

  const FrameState& frameState() const { return *state_; }
  bool isStarting() const { return startUnderWay_.has_value(); }

 private:
  void captureSetup(std::optional<platform::ShareableContent> content,
                    const StartParameters& parameters, uint64_t generation);
  void startCompletion(std::optional<std::string> error,
                       std::shared_ptr<platform::CaptureStream> stream, uint64_t generation);

  MainQueue& queue_;
  platform::ScreenCapture& capture_;
  Output output_;
  std::function<void()> quit_;
  std::shared_ptr<FrameState> state_;
  std::shared_ptr<StreamDelegate> streamDelegate_;
  std::shared_ptr<platform::CaptureStream> stream_;
  // The generation of the start under way, until it completes or a stop
  // cancels it.
  std::optional<uint64_t> startUnderWay_;
  uint64_t lastGeneration_ = 0;
};

}  // namespace orvane::region_stream
