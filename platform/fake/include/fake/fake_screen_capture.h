#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture.h"

namespace orvane::fake {

// Handles as a backend hands them out with the content, so that a test can
// tell which listed display or window came back in a filter.
struct FakeDisplayHandle final : platform::DisplayHandle {
  explicit FakeDisplayHandle(uint32_t displayID) : displayID(displayID) {}
  uint32_t displayID;
};
struct FakeWindowHandle final : platform::WindowHandle {
  explicit FakeWindowHandle(uint32_t windowID) : windowID(windowID) {}
  uint32_t windowID;
};
inline platform::DisplayInfo fakeDisplay(uint32_t displayID, platform::Rect frame) {
  return {displayID, int64_t(frame.width), int64_t(frame.height), frame,
          std::make_shared<FakeDisplayHandle>(displayID)};
}
inline platform::WindowInfo fakeWindow(uint32_t windowID) {
  return {windowID, std::make_shared<FakeWindowHandle>(windowID)};
}

// A screen capture service under the test's control: requests and starts wait
// until the test answers them, and frames come only when the test delivers
// them, on the test's own thread.
class FakeStream final : public platform::CaptureStream {
 public:
  FakeStream(platform::ContentFilter filter, platform::StreamConfiguration configuration)
      : filter(std::move(filter)), configuration(std::move(configuration)) {}

  std::optional<std::string> addStreamOutput(std::shared_ptr<platform::FrameReceiver> r) override {
    if (addOutputError) return addOutputError;
    receiver = std::move(r);
    return std::nullopt;
  }
  void startCapture(std::function<void(std::optional<std::string>)> done) override {
    startDone = std::move(done);
  }
  void stopCapture() override { stopped = true; }

  // Answers the start.
  void completeStart(std::optional<std::string> error = std::nullopt) {
    auto done = std::move(startDone);
    startDone = nullptr;
    done(std::move(error));
  }
  // Delivers a frame as a running stream does: only when the receiver wants
  // one, and never after a stop. True when it was handed over.
  bool deliver(const platform::Frame& frame) {
    if (stopped || !receiver || !receiver->wantsFrame()) return false;
    receiver->didOutputFrame(frame);
    return true;
  }

  platform::ContentFilter filter;
  platform::StreamConfiguration configuration;
  std::optional<std::string> addOutputError;
  std::shared_ptr<platform::FrameReceiver> receiver;
  std::function<void(std::optional<std::string>)> startDone;
  bool stopped = false;
  bool released = false;  // the program no longer holds it
};

class FakeScreenCapture final : public platform::ScreenCapture {
  class Handle final : public platform::CaptureStream {
   public:
    explicit Handle(std::shared_ptr<FakeStream> stream) : stream_(std::move(stream)) {}
    ~Handle() override {
      stream_->released = true;
      stream_->stopped = true;
    }
    std::optional<std::string> addStreamOutput(
        std::shared_ptr<platform::FrameReceiver> r) override {
      return stream_->addStreamOutput(std::move(r));
    }
    void startCapture(std::function<void(std::optional<std::string>)> done) override {
      stream_->startCapture(std::move(done));
    }
    void stopCapture() override { stream_->stopCapture(); }

   private:
    std::shared_ptr<FakeStream> stream_;
  };

 public:
  void getShareableContent(
      std::function<void(std::optional<platform::ShareableContent>)> done) override {
    pendingContent.push_back(std::move(done));
    ++contentRequests;
  }
  // The stream handed out is a handle; the fake keeps the stream itself, so a
  // test can look at it after the program has let go (which stops it, as
  // releasing a real stream does).
  std::unique_ptr<platform::CaptureStream> makeStream(
      const platform::ContentFilter& filter,
      const platform::StreamConfiguration& configuration) override {
    auto stream = std::make_shared<FakeStream>(filter, configuration);
    stream->addOutputError = nextAddOutputError;
    streams.push_back(stream);
    return std::make_unique<Handle>(stream);
  }

  void captureImage(const platform::ContentFilter& filter,
                    const platform::StreamConfiguration& configuration,
                    std::function<void(std::optional<platform::Image>)> done) override {
    screenshots.push_back({filter, configuration, std::move(done)});
  }
  bool canCapture(const platform::ContentFilter&) override {
    ++captureChecks;
    return !displayGone;
  }

  // Answers every outstanding content request with `content`.
  void answerContent(const std::optional<platform::ShareableContent>& answer) {
    auto pending = std::move(pendingContent);
    pendingContent.clear();
    for (auto& done : pending) done(answer);
  }

  std::vector<std::function<void(std::optional<platform::ShareableContent>)>> pendingContent;
  int contentRequests = 0;
  std::optional<std::string> nextAddOutputError;
  std::vector<std::shared_ptr<FakeStream>> streams;

  struct Screenshot {
    platform::ContentFilter filter;
    platform::StreamConfiguration configuration;
    std::function<void(std::optional<platform::Image>)> done;
  };
  std::vector<Screenshot> screenshots;  // requested and not yet answered by the test
  // The display server has gone: no filter can be captured any more.
  bool displayGone = false;
  int captureChecks = 0;
};

}  // namespace orvane::fake
