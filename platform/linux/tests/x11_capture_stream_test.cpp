// The X11 capture stream on a private X server, with a receiver of the test's
// own.
// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// clang-format on

#include <stdlib.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/screen_capture.h"
#include "support/child_process.h"
#include "support/x_canvas.h"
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

// Keeps what each frame said had changed.
class ChangeRecorder final : public FrameReceiver {
 public:
  struct Record {
    bool partial = false;
    std::vector<FrameArea> changed;
    int width = 0, height = 0;
  };
  void didOutputFrame(const Frame& frame) override {
    std::lock_guard lock(mutex_);
    records_.push_back(
        {frame.partial, {frame.changed.begin(), frame.changed.end()}, frame.width, frame.height});
    changed_.notify_all();
  }
  // The next frame not yet taken.
  std::optional<Record> next() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, test::scaled(10s), [this] { return records_.size() > taken_; }))
      return std::nullopt;
    return records_[taken_++];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Record> records_;
  size_t taken_ = 0;
};

template <typename T>
std::optional<T> within(std::future<T>& future) {
  if (future.wait_for(test::scaled(10s)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// Gives `stream` its receiver and starts it: whether it started in time and
// without an error.
bool startWith(CaptureStream& stream, std::shared_ptr<FrameReceiver> receiver) {
  if (auto error = stream.addStreamOutput(std::move(receiver))) {
    ADD_FAILURE() << *error;
    return false;
  }
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = answer->get_future();
  stream.startCapture([answer](auto error) { answer->set_value(std::move(error)); });
  auto started = within(future);
  if (started && *started) ADD_FAILURE() << **started;
  return started && !*started;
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
  ASSERT_TRUE(startWith(*stream, receiver));

  ASSERT_TRUE(receiver->waitForFrame(test::scaled(10s))) << "the first frame always comes";
  auto stop = std::async(std::launch::async, [&] { stream->stopCapture(); });
  EXPECT_EQ(stop.wait_for(test::scaled(10s)), std::future_status::ready)
      << "the stop waited for the frame being handed over";
  receiver->release();
  stop.wait();
  stream.reset();
  capture.reset();  // the capture thread ends once the busy frame is done
}

// After the first frame, each says what changed in it: a window drawn in the
// source rectangle, only its part inside; the pointer, where it was and is.
// Changes outside the rectangle bring no frame.
TEST(X11CaptureStream, FramesSayWhatChanged) {
  test::Xvfb xvfb(320, 240);
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  test::movePointer(xvfb.display(), 310, 230);  // off the rectangle
  test::XCanvas canvas(xvfb.display());
  auto capture = makeScreenCapture();
  std::promise<std::optional<ShareableContent>> contentAnswer;
  auto contentFuture = contentAnswer.get_future();
  capture->getShareableContent([&](auto content) { contentAnswer.set_value(std::move(content)); });
  auto content = within(contentFuture);
  ASSERT_TRUE(content && *content && !(*content)->displays.empty());

  StreamConfiguration configuration;
  configuration.width = 200;
  configuration.height = 150;
  configuration.sourceRect = Rect{20, 10, 200, 150};
  auto stream = capture->makeStream({(*content)->displays.front(), {}}, configuration);
  auto receiver = std::make_shared<ChangeRecorder>();
  ASSERT_TRUE(startWith(*stream, receiver));

  auto first = receiver->next();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->partial) << "the first frame is whole";
  EXPECT_EQ(first->width, 200);

  // Across the rectangle's right edge (220): only the part inside.
  canvas.window(200, 50, 40, 30, {200, 0, 0});
  auto window = receiver->next();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->partial);
  EXPECT_EQ(window->changed, (std::vector<FrameArea>{{180, 40, 20, 30}}));

  canvas.window(260, 180, 20, 20, {0, 200, 0});  // outside: no frame of its own
  canvas.window(60, 60, 10, 10, {0, 0, 200});
  auto inside = receiver->next();
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->changed, (std::vector<FrameArea>{{40, 50, 10, 10}}));

  XTestFakeMotionEvent(canvas.display(), -1, 120, 90, CurrentTime);
  XSync(canvas.display(), False);
  auto pointer = receiver->next();
  ASSERT_TRUE(pointer);
  EXPECT_TRUE(pointer->partial);
  ASSERT_EQ(pointer->changed.size(), 1u) << "where it was lies outside";
  const FrameArea drawn = pointer->changed[0];
  EXPECT_TRUE(drawn.x <= 100 && drawn.y <= 80 && drawn.x + drawn.width > 100 &&
              drawn.y + drawn.height > 80 && drawn.width <= 64 && drawn.height <= 64)
      << drawn.x << ", " << drawn.y << " " << drawn.width << " x " << drawn.height;

  // Most of the rectangle at once: a whole frame.
  canvas.window(20, 10, 190, 140, {90, 90, 90});
  auto most = receiver->next();
  ASSERT_TRUE(most);
  EXPECT_FALSE(most->partial);
  stream->stopCapture();
  stream.reset();
  capture.reset();
}

// A server without XFixes (so without the pointer's image) still streams,
// and its frames follow the screen. (Xvfb so built aborts when the stream's
// connection closes: the canvas's closes first.)
TEST(X11CaptureStream, StreamsWithoutXFixes) {
  test::Xvfb xvfb(320, 240, 24, {"-extension", "XFIXES"});
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  auto canvas = std::make_unique<test::XCanvas>(xvfb.display());
  auto capture = makeScreenCapture();
  StreamConfiguration configuration;
  configuration.width = 320;
  configuration.height = 240;
  auto stream =
      capture->makeStream({{1, 320, 240, Rect{0, 0, 320, 240}, nullptr}, {}}, configuration);
  auto receiver = std::make_shared<ChangeRecorder>();
  ASSERT_TRUE(startWith(*stream, receiver));

  ASSERT_TRUE(receiver->next()) << "the first frame";
  canvas->window(20, 10, 100, 80, {200, 0, 0});
  EXPECT_TRUE(receiver->next()) << "a frame after the screen changed";
  canvas.reset();
  stream->stopCapture();
  stream.reset();
  capture.reset();
}

// A screenshot asked to show the pointer has it drawn in; one that is not
// shows the flat background under it. Taken on a fresh connection, as the
// first thing it does.
TEST(X11Screenshots, ShowThePointerWhenAsked) {
  test::Xvfb xvfb(320, 240);
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  test::XCanvas canvas(xvfb.display());
  canvas.fillRoot({40, 80, 120});
  test::movePointer(xvfb.display(), 160, 120);
  const DisplayInfo display{1, 320, 240, Rect{0, 0, 320, 240}, nullptr};

  const auto shot = [&](bool showsCursor) {
    auto capture = makeScreenCapture();
    StreamConfiguration configuration;
    configuration.width = 40;
    configuration.height = 40;
    configuration.sourceRect = Rect{140, 100, 40, 40};
    configuration.showsCursor = showsCursor;
    std::optional<Image> image;
    capture->captureImage({display, {}}, configuration, [&](auto taken) { image = taken; });
    return image;
  };
  const auto notBackground = [](const Image& image) {
    int count = 0;
    for (size_t i = 0; i + 4 <= image.pixels.size(); i += 4) {
      count += !(image.pixels[i] == 40 && image.pixels[i + 1] == 80 && image.pixels[i + 2] == 120);
    }
    return count;
  };
  const auto plain = shot(false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(notBackground(*plain), 0);
  const auto withPointer = shot(true);
  ASSERT_TRUE(withPointer);
  EXPECT_GT(notBackground(*withPointer), 10) << "the pointer is drawn into the screenshot";
}

}  // namespace
}  // namespace orvane::platform
