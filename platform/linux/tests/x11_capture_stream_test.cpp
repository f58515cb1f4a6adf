// The X11 capture stream on a private X server, with a receiver of the test's
// own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/screen_capture.h"
#include "support/child_process.h"
#include "support/xvfb.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

// Holds on to every frame until the test lets go, as a receiver busy with a
// large frame would.
class BusyReceiver final : public FrameReceiver {
 public:
  void didOutputFrame(const Frame&) override {
    std::unique_lock lock(mutex_);
    ++frames_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }
  bool waitForFrame(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return frames_ > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int frames_ = 0;
  bool released_ = false;
};

template <typename T>
std::optional<T> within(std::future<T>& future) {
  if (future.wait_for(test::scaled(10s)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

TEST(X11CaptureStream, StopDoesNotWaitForTheReceiver) {
  test::Xvfb xvfb(320, 240);
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  auto capture = makeScreenCapture();

  std::promise<std::optional<ShareableContent>> contentAnswer;
  auto contentFuture = contentAnswer.get_future();
  capture->getShareableContent([&](auto content) { contentAnswer.set_value(std::move(content)); });
  auto content = within(contentFuture);
  ASSERT_TRUE(content && *content && !(*content)->displays.empty());
  const DisplayInfo& display = (*content)->displays.front();

  StreamConfiguration configuration;
  configuration.width = display.width;
  configuration.height = display.height;
  auto stream = capture->makeStream({display, {}}, configuration);
  auto receiver = std::make_shared<BusyReceiver>();
  ASSERT_FALSE(stream->addStreamOutput(receiver));
  std::promise<std::optional<std::string>> startAnswer;
  auto startFuture = startAnswer.get_future();
  stream->startCapture([&](auto error) { startAnswer.set_value(std::move(error)); });
  auto started = within(startFuture);
  ASSERT_TRUE(started);
  ASSERT_FALSE(*started) << **started;

  ASSERT_TRUE(receiver->waitForFrame(test::scaled(10s))) << "the first frame always comes";
  auto stop = std::async(std::launch::async, [&] { stream->stopCapture(); });
  EXPECT_EQ(stop.wait_for(test::scaled(10s)), std::future_status::ready)
      << "the stop waited for the frame being handed over";
  receiver->release();
  stop.wait();
  stream.reset();
  capture.reset();  // the capture thread ends once the busy frame is done
}

}  // namespace
}  // namespace orvane::platform
