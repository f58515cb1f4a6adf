/*
 * Drives RegionStream through a fake main queue and a fake screen capture, and checks the lines it
 * writes and the state it reports. A Harness wires the program to the fakes, keeping every written
 * line and noting the quit callback. Commands are decoded and posted to the fake queue, and
 * nothing happens until runPending, so the order of queued work decides what each test sees. A
 * start reaches streaming in three steps: the command asks for content, answerContent plus a queue
 * run makes a stream, and completeStart plus another run marks it streaming. The remaining tests
 * check the helpers for target sizes, command and start decoding, and stream configuration.
 */
#include "region_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <span>

#include "common/base64.h"
#include "fake/fake_main_queue.h"
#include "fake/fake_screen_capture.h"
#include "support/jpeg.h"

namespace orvane::region_stream {
namespace {

using nlohmann::json;
using platform::Rect;

// Two windows of the same number: only the first is left out.
const platform::ShareableContent kContent{
    {fake::fakeDisplay(7, Rect{0, 0, 1920, 1080}), fake::fakeDisplay(8, Rect{1920, 0, 1280, 1024})},
    {fake::fakeWindow(100), fake::fakeWindow(200), fake::fakeWindow(200)}};

// A flat 1920 x 1080 frame of one colour (bytes B, G, R, A).
struct FlatFrame {
  // Owns the bytes that frame points into, so a FlatFrame is used where it was built: a copy's
  // frame would still point at the first object's buffer.
  std::vector<uint8_t> pixels;
  platform::Frame frame;
  // Writes the colour into every 4-byte pixel with alpha 255, then points frame at the buffer with
  // no row padding; for example, 64 wide gives a stride of 256 bytes.
  FlatFrame(int width, int height, uint8_t r, uint8_t g, uint8_t b)
      : pixels(size_t(width) * size_t(height) * 4) {
    for (size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = b;
      pixels[i + 1] = g;
      pixels[i + 2] = r;
      pixels[i + 3] = 255;
    }
    frame = {width, height, size_t(width) * 4, pixels.data()};
  }
};

// Members are built in declaration order, so queue, capture, lines and quit exist before program
// takes them, and they are destroyed after it.
struct Harness {
  fake::FakeMainQueue queue;
  fake::FakeScreenCapture capture;
  std::vector<std::string> lines;
  bool quit = false;
  // The line callback copies each string_view into lines, since the view need not outlive the
  // call; the second callback only records that quit was asked for.
  RegionStream program{queue, capture, [this](std::string_view l) { lines.emplace_back(l); },
                       [this] { quit = true; }};

  // Queues a command behind the work already waiting, as the input reader does.
  void queueCommand(const std::string& text) {
    // The second field is false here; the last decoding test shows that true marks an over-long
    // line, which never decodes.
    auto c = decodeCommand({text, false});
    ASSERT_TRUE(c) << text;
    // The decoded command is copied into the task, so it outlives this call; it runs at the next
    // queue run, after anything already posted.
    queue.post([this, c = *c] { program.handleCommand(c); });
  }
  void command(const std::string& text) {
    queueCommand(text);
    queue.runPending();
  }
  // A start that reaches the streaming state; returns its stream.
  fake::FakeStream& startStreaming(const std::string& text = R"({"cmd":"start"})") {
    // Each runPending below hands the program the answer the fake has just posted; without it the
    // next step would find no stream, or a stream that is not streaming.
    command(text);
    capture.answerContent(kContent);
    queue.runPending();
    // The newest stream is dereferenced, so the reference names the stream object rather than a
    // slot in the vector.
    auto& stream = *capture.streams.back();
    stream.completeStart();
    queue.runPending();
    return stream;
  }
  // Filters by the text prefix, so error lines and any other lines are not counted as frames.
  std::vector<std::string> frameLines() const {
    std::vector<std::string> frames;
    for (const auto& l : lines) {
      if (l.starts_with(R"({"event":"frame")")) frames.push_back(l);
    }
    return frames;
  }
};

// 1920 x 1080 goes to the default 300 x 194 target, the same default that DecodesStartParameters
// expects.
TEST(RegionStreamCore, FrameLineHoldsTheScaledJpeg) {
  Harness h;
  auto& stream = h.startStreaming();
  FlatFrame frame(1920, 1080, 200, 40, 90);
  ASSERT_TRUE(stream.deliver(frame.frame));
  h.queue.runPending();
  ASSERT_EQ(h.lines.size(), 1u);
  const std::string& line = h.lines[0];
  // w and h must come last in the text, after the jpeg string.
  ASSERT_TRUE(line.ends_with(R"(","w":300,"h":194})")) << line.substr(line.size() - 40);
  auto parsed = json::parse(line);
  EXPECT_EQ(parsed.begin().key(), "event");  // nlohmann keeps no order: check the text instead
  // The line must open with the event key, then the jpeg key, byte for byte.
  EXPECT_EQ(line.find(R"({"event":"frame","jpeg":")"), 0u);
  auto jpeg = base64Decode(parsed["jpeg"].get<std::string>());
  ASSERT_TRUE(jpeg);
  auto picture = test::decodeJpeg(*jpeg);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 300);
  EXPECT_EQ(picture->height, 194);
  // (150, 97) is the middle of the 300 x 194 picture; a flat colour must survive scaling and lossy
  // coding within 4 per channel.
  EXPECT_TRUE(test::near(picture->at(150, 97), {200, 40, 90}, 4));
}

TEST(RegionStreamCore, NoFrameLineAfterStop) {
  Harness h;
  auto& stream = h.startStreaming();
  FlatFrame frame(64, 64, 1, 2, 3);

  // Encoded while the stop waits on the main queue: handled after the stop.
  h.queueCommand(R"({"cmd":"stop"})");
  // The frame goes in while the stop is still queued, so its line is posted behind the stop and
  // must be dropped when it comes up.
  ASSERT_TRUE(stream.deliver(frame.frame));
  h.queue.runPending();
  EXPECT_TRUE(h.frameLines().empty());
  EXPECT_TRUE(stream.stopped);
  EXPECT_TRUE(stream.released);

  // Delivered after the stop (a stream may lag behind its stop).
  stream.stopped = false;
  EXPECT_FALSE(stream.deliver(frame.frame)) << "the receiver should refuse frames once stopped";
  // Calls the receiver directly, skipping the ask-first step, as a lagging stream might.
  stream.receiver->didOutputFrame(frame.frame);
  h.queue.runPending();
  EXPECT_TRUE(h.frameLines().empty());
}

TEST(RegionStreamCore, FramesOfAnEarlierStreamAreDroppedAfterARestart) {
  Harness h;
  auto& first = h.startStreaming();
  // The old receiver is kept, so it can still be called after its stream is stopped and a new one
  // has started.
  auto firstReceiver = first.receiver;
  h.command(R"({"cmd":"stop"})");
  h.startStreaming(R"({"cmd":"start","targetWidth":10,"targetHeight":10})");
  FlatFrame frame(64, 64, 1, 2, 3);
  firstReceiver->didOutputFrame(frame.frame);  // the old stream, still finishing
  h.queue.runPending();
  EXPECT_TRUE(h.frameLines().empty());
}

TEST(RegionStreamCore, AtMostTwoFrameLinesWait) {
  Harness h;
  auto& stream = h.startStreaming();
  FlatFrame frame(64, 64, 1, 2, 3);
  int delivered = 0;
  for (int i = 0; i < 10; ++i) delivered += stream.deliver(frame.frame);
  EXPECT_EQ(delivered, kMaxWaitingFrames);
  h.queue.runPending();
  EXPECT_EQ(h.frameLines().size(), 2u);
  // Running the queue wrote the waiting lines and freed their room.
  EXPECT_TRUE(stream.deliver(frame.frame)) << "room again once the lines were written";
  h.queue.runPending();

  // A stream that delivers without asking first is held to the same bound.
  h.lines.clear();
  // These frames skip the ask-first step, yet the program still writes at most two of them.
  for (int i = 0; i < 10; ++i) stream.receiver->didOutputFrame(frame.frame);
  h.queue.runPending();
  EXPECT_EQ(h.frameLines().size(), 2u);
}

// A stream that says what changed gets the picture a whole frame gives, with
// only the changed part scaled again: after frames that went by unscaled, and
// across a restart, the picture is made whole again.
TEST(RegionStreamCore, PartialFramesGiveTheSamePictureAsWholeOnes) {
  const int width = 640, height = 480;
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  // A fixed seed makes every run paint the same bytes, so the compared lines are stable.
  std::mt19937 random(2);
  for (auto& b : pixels) b = uint8_t(random() & 0xff);
  // Repaints only the bytes inside an area; x runs over bytes, 4 per pixel, so {100, 80, 160, 120}
  // rewrites bytes 400 to 1039 of rows 80 to 199.
  const auto paint = [&](platform::FrameArea a) {
    for (int y = a.y; y < a.y + a.height; ++y)
      for (int x = a.x * 4; x < (a.x + a.width) * 4; ++x)
        pixels[size_t(y) * width * 4 + size_t(x)] = uint8_t(random() & 0xff);
  };
  const char* start = R"({"cmd":"start","targetWidth":64,"targetHeight":48})";
  // The line a whole frame of the current pixels gives.
  const auto wholeLine = [&] {
    Harness reference;
    auto& s = reference.startStreaming(start);
    EXPECT_TRUE(s.deliver({width, height, size_t(width) * 4, pixels.data()}));
    reference.queue.runPending();
    return reference.frameLines().at(0);
  };
  // The frame borrows pixels and the changed list; both, corner, dropped and small live in the
  // test body, so the spans stay valid until each frame is handled.
  const auto partial = [&](std::span<const platform::FrameArea> changed) {
    platform::Frame frame{width, height, size_t(width) * 4, pixels.data()};
    frame.partial = true;
    frame.changed = changed;
    return frame;
  };

  Harness h;
  auto* stream = &h.startStreaming(start);
  ASSERT_TRUE(stream->deliver({width, height, size_t(width) * 4, pixels.data()}));
  h.queue.runPending();
  ASSERT_EQ(h.frameLines().size(), 1u);

  const platform::FrameArea window{100, 80, 160, 120}, pointer{600, 440, 40, 40};
  paint(window);
  paint(pointer);
  const platform::FrameArea both[] = {window, pointer};
  // Both areas were repainted after the first whole frame, and the frame lists both.
  ASSERT_TRUE(stream->deliver(partial(both)));
  h.queue.runPending();
  EXPECT_EQ(h.frameLines().back(), wholeLine()) << "a partial update";

  // A change within one row of the JPEG's blocks (16 rows of the target): the
  // line is still the whole frame's.
  const platform::FrameArea corner{10, 400, 4, 4};
  // At the 10-to-1 scale from 640 x 480 to 64 x 48, rows 400 to 403 land near target row 40,
  // inside the block row that spans rows 32 to 47.
  paint(corner);
  ASSERT_TRUE(stream->deliver(partial(std::span(&corner, 1))));
  h.queue.runPending();
  EXPECT_EQ(h.frameLines().back(), wholeLine()) << "a change in one row of blocks";

  // Nothing listed: the kept picture is sent again as it is, even if the
  // pixels say otherwise.
  const std::string before = h.frameLines().back();
  // These pixels change, but the frame lists nothing, so the expected line stays the old one.
  paint({0, 0, 8, 8});
  ASSERT_TRUE(stream->deliver(partial({})));
  h.queue.runPending();
  EXPECT_EQ(h.frameLines().back(), before) << "only what the frame lists is redone";

  // Two lines wait; a frame delivered without asking is dropped, and what it
  // changed is not in the kept picture: the next partial frame is scaled whole.
  ASSERT_TRUE(stream->deliver(partial({})));
  ASSERT_TRUE(stream->deliver(partial({})));
  const platform::FrameArea dropped{300, 0, 50, 480};
  paint(dropped);
  // This frame is dropped, but its listed area was repainted; the program has to notice that the
  // kept picture missed it.
  stream->receiver->didOutputFrame(partial(std::span(&dropped, 1)));
  h.queue.runPending();
  const platform::FrameArea small{10, 400, 4, 4};
  paint(small);
  ASSERT_TRUE(stream->deliver(partial(std::span(&small, 1))));
  h.queue.runPending();
  EXPECT_EQ(h.frameLines().back(), wholeLine()) << "after a dropped frame";

  // A new stream starts from nothing: its first frame counts whole, whatever
  // it says.
  h.command(R"({"cmd":"stop"})");
  // The painting happens between streams, so the new stream's first frame has to pick it up even
  // though it lists only small.
  paint({200, 200, 100, 100});
  // A restart makes a new stream object, so the pointer is taken again.
  stream = &h.startStreaming(start);
  ASSERT_TRUE(stream->deliver(partial(std::span(&small, 1))));
  h.queue.runPending();
  EXPECT_EQ(h.frameLines().back(), wholeLine()) << "after a restart";
}

// The cases bound each side to 1 through 65500 and the area to 8192 x 4096 = 33554432: 8193 x 4096
// is 33558528, just over. The last two pairs, INT64_MAX x 2 and 2^32 x 2^32, have products beyond
// int64, and both must still be refused.
TEST(RegionStreamCore, TargetSizesThatGiveFrames) {
  const struct {
    int64_t w, h;
    bool gives;
  } cases[] = {
      {1, 1, true},
      {300, 194, true},
      {65500, 512, true},
      {8192, 4096, true},
      {0, 194, false},
      {300, -1, false},
      {65501, 1, false},
      {1, 65501, false},
      {8193, 4096, false},
      {1, int64_t{1} << 25, false},
      {int64_t{1} << 25, 1, false},
      {INT64_MAX, 2, false},
      {int64_t{1} << 32, int64_t{1} << 32, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(targetGivesFrames(c.w, c.h), c.gives) << c.w << " x " << c.h;
  }
}

// The longest sides that give frames: the encoder takes them.
TEST(RegionStreamCore, LongestSidesGiveFrames) {
  // Each side at kMaxJpegSide with the other at 1; the decoded picture must have exactly the asked
  // size.
  const std::pair<int64_t, int64_t> sizes[] = {{kMaxJpegSide, 1}, {1, kMaxJpegSide}};
  for (const auto& [width, height] : sizes) {
    Harness h;
    auto& stream = h.startStreaming(R"({"cmd":"start","targetWidth":)" + std::to_string(width) +
                                    R"(,"targetHeight":)" + std::to_string(height) + "}");
    FlatFrame frame(64, 64, 1, 2, 3);
    ASSERT_TRUE(stream.deliver(frame.frame));
    h.queue.runPending();
    ASSERT_EQ(h.frameLines().size(), 1u) << width << " x " << height;
    auto jpeg = base64Decode(json::parse(h.lines[0])["jpeg"].get<std::string>());
    auto picture = jpeg ? test::decodeJpeg(*jpeg) : std::nullopt;
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, width);
    EXPECT_EQ(picture->height, height);
  }
}

// A target that cannot give a frame: the capture runs, but no frame is asked
// for (so none is grabbed), one delivered anyway is not worked on, and
// nothing is written.
TEST(RegionStreamCore, TargetsThatGiveNoFrames) {
  // Each start fails the target check in a different way: zero, negative, a product too large to
  // fit, an area over the bound, or a side over the bound.
  for (const char* start :
       {R"({"cmd":"start","targetWidth":0})", R"({"cmd":"start","targetHeight":-5})",
        R"({"cmd":"start","targetWidth":9223372036854775807,"targetHeight":2})",
        R"({"cmd":"start","targetWidth":1,"targetHeight":33554432})",
        R"({"cmd":"start","targetWidth":33554432,"targetHeight":1})",
        R"({"cmd":"start","targetWidth":70000,"targetHeight":70000})"}) {
    Harness h;
    auto& stream = h.startStreaming(start);
    // The target check does not stop the capture from running; it only stops frames.
    EXPECT_TRUE(h.program.frameState().isStreaming) << start;
    FlatFrame frame(32, 32, 1, 2, 3);
    // false means no frame was asked for.
    EXPECT_FALSE(stream.deliver(frame.frame)) << start;
    stream.receiver->didOutputFrame(frame.frame);
    h.queue.runPending();
    EXPECT_TRUE(h.lines.empty()) << start;
    // The frame sent straight to the receiver left no waiting count behind.
    EXPECT_EQ(h.program.frameState().waitingFrames, 0) << start;
  }
}

TEST(RegionStreamCore, CaptureControl) {
  Harness h;
  h.command(R"({"cmd":"stop"})");  // idle: nothing
  h.command(R"({"cmd":"start","targetWidth":320,"targetHeight":200,"excludeWindowId":200})");
  // The content answer is still pending, so this start makes no second request and keeps the first
  // start's target.
  h.command(R"({"cmd":"start"})");  // under way: ignored, no second request
  EXPECT_EQ(h.capture.contentRequests, 1);
  EXPECT_EQ(h.program.frameState().targetWidth, 320);

  h.capture.answerContent(kContent);
  h.queue.runPending();
  ASSERT_EQ(h.capture.streams.size(), 1u);
  auto& stream = *h.capture.streams[0];
  EXPECT_EQ(stream.filter.display.handle, kContent.displays[0].handle) << "the first display";
  ASSERT_EQ(stream.filter.excludedWindows.size(), 1u);
  // excludeWindowId 200 matches windows[1] and windows[2]; only windows[1] is left out.
  EXPECT_EQ(stream.filter.excludedWindows[0].handle, kContent.windows[1].handle);
  // With no sourceRect, the size comes from the display, 1920 wide, and the timescale from the
  // default fps of 60.
  EXPECT_EQ(stream.configuration.width, 1920);
  EXPECT_EQ(stream.configuration.frameRateTimescale, 60);
  // Not streaming until the stream reports that its start is done.
  EXPECT_FALSE(h.program.frameState().isStreaming);

  stream.completeStart();
  h.queue.runPending();
  EXPECT_TRUE(h.program.frameState().isStreaming);

  h.command(R"({"cmd":"start","targetWidth":1})");  // while streaming: ignored
  EXPECT_EQ(h.program.frameState().targetWidth, 320);
  EXPECT_EQ(h.capture.contentRequests, 1);

  // quit stops the running stream and calls the quit callback without writing a line.
  h.command(R"({"cmd":"quit"})");
  EXPECT_TRUE(stream.stopped);
  EXPECT_TRUE(h.quit);
  EXPECT_TRUE(h.lines.empty());
}

// A stop (or quit) while the content is being asked for, or while the stream
// is starting, cancels the start: whatever the answer, no capture runs and
// nothing is written for it; a later start works as usual.
TEST(RegionStreamCore, StopCancelsAStartUnderWay) {
  // What arrives after the stop: content, no content, content whose output cannot be attached, or
  // a stream start that completes with or without an error.
  enum class Answer { content, denied, outputFails, started, startFails };
  const struct {
    const char* stop;
    Answer answer;
  } cases[] = {
      {"stop", Answer::content},     {"quit", Answer::content}, {"stop", Answer::denied},
      {"stop", Answer::outputFails}, {"stop", Answer::started}, {"quit", Answer::started},
      {"stop", Answer::startFails},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stop) + ", answer " + std::to_string(int(c.answer)));
    Harness h;
    h.command(R"({"cmd":"start","targetWidth":40,"targetHeight":30})");
    // The starting cases need a stream made before the stop, so the content is answered first.
    const bool whileStarting = c.answer == Answer::started || c.answer == Answer::startFails;
    // The error is set before the content comes, so the attach attempt, if it happened, would
    // fail.
    if (c.answer == Answer::outputFails) h.capture.nextAddOutputError = "no output";
    if (whileStarting) {
      h.capture.answerContent(kContent);
      h.queue.runPending();
      ASSERT_EQ(h.capture.streams.size(), 1u);
    }
    h.command(std::string(R"({"cmd":")") + c.stop + R"("})");
    // The stop clears the starting state at once, before any answer comes.
    EXPECT_FALSE(h.program.isStarting());
    if (whileStarting) {
      h.capture.streams[0]->completeStart(
          c.answer == Answer::startFails ? std::optional<std::string>("failed") : std::nullopt);
    } else {
      // nullopt stands for content that was refused.
      h.capture.answerContent(c.answer == Answer::denied
                                  ? std::nullopt
                                  : std::optional<platform::ShareableContent>(kContent));
    }
    h.queue.runPending();
    EXPECT_FALSE(h.program.frameState().isStreaming);
    EXPECT_FALSE(h.program.isStarting());
    if (whileStarting) {
      // The late stream must be stopped and released, and a frame it had under way must write
      // nothing.
      auto& late = *h.capture.streams[0];
      EXPECT_TRUE(late.stopped);
      EXPECT_TRUE(late.released);
      FlatFrame frame(64, 64, 1, 2, 3);
      late.receiver->didOutputFrame(frame.frame);  // one it had under way
      h.queue.runPending();
    } else {
      EXPECT_TRUE(h.capture.streams.empty()) << "no stream is made once the content comes";
    }
    // A failed start after a stop must not write an error line either.
    EXPECT_TRUE(h.lines.empty()) << h.lines.front().substr(0, 80);
    EXPECT_EQ(h.quit, std::string(c.stop) == "quit");

    // Without this reset, the next start in the same harness would fail to attach its output.
    h.capture.nextAddOutputError.reset();
    // The same harness must accept a new start after every kind of cancel.
    auto& next = h.startStreaming(R"({"cmd":"start","targetWidth":20,"targetHeight":10})");
    FlatFrame frame(64, 64, 1, 2, 3);
    ASSERT_TRUE(next.deliver(frame.frame));
    h.queue.runPending();
    ASSERT_EQ(h.frameLines().size(), 1u);
    EXPECT_TRUE(h.frameLines()[0].ends_with(R"("w":20,"h":10})"));
  }
}

// start, stop, start before the first content has come: the second start
// asks again, and only its capture runs.
TEST(RegionStreamCore, StartAfterACancelledStartIsNotIgnored) {
  Harness h;
  h.command(R"({"cmd":"start","targetWidth":40,"targetHeight":30})");
  h.command(R"({"cmd":"stop"})");
  h.command(R"({"cmd":"start","targetWidth":20,"targetHeight":10})");
  // The second start does not wait on the cancelled request; it asks for content again.
  EXPECT_EQ(h.capture.contentRequests, 2);
  h.capture.answerContent(kContent);  // both answers, the cancelled one first
  h.queue.runPending();
  // The cancelled start's answer makes no stream; only the second start's answer does.
  ASSERT_EQ(h.capture.streams.size(), 1u);
  h.capture.streams[0]->completeStart();
  h.queue.runPending();
  EXPECT_TRUE(h.program.frameState().isStreaming);
  // The running capture uses the second start's target.
  EXPECT_EQ(h.program.frameState().targetWidth, 20);
  EXPECT_TRUE(h.lines.empty());
}

TEST(RegionStreamCore, ExcludedWindowThatDoesNotExistLeavesNothingOut) {
  Harness h;
  // 4242 is not among kContent's windows, so nothing is left out and no error line is written.
  auto& stream = h.startStreaming(R"({"cmd":"start","excludeWindowId":4242})");
  EXPECT_TRUE(stream.filter.excludedWindows.empty());
  EXPECT_TRUE(h.lines.empty());
}

TEST(RegionStreamCore, FailuresReportedAsLines) {
  {
    Harness h;  // no content, then no display: denied each time, and asked again
    h.command(R"({"cmd":"start","targetWidth":111})");
    h.capture.answerContent(std::nullopt);
    h.queue.runPending();
    h.command(R"({"cmd":"start"})");
    h.capture.answerContent(platform::ShareableContent{});
    h.queue.runPending();
    // A refused request and content with no display give the same line.
    EXPECT_EQ(h.lines,
              (std::vector<std::string>{std::string(kDeniedLine), std::string(kDeniedLine)}));
    EXPECT_EQ(h.capture.contentRequests, 2);
    // Each start replaces every parameter, defaults included: the first start's 111 does not carry
    // over.
    EXPECT_EQ(h.program.frameState().targetWidth, 300) << "the second start's default";
  }
  {
    Harness h;  // the receiver cannot be attached
    // A quote and a backslash in the error text; parsing the line back checks that they were
    // escaped.
    h.capture.nextAddOutputError = R"(bad "output" \ here)";
    h.command(R"({"cmd":"start"})");
    h.capture.answerContent(kContent);
    h.queue.runPending();
    ASSERT_EQ(h.lines.size(), 1u);
    EXPECT_EQ(json::parse(h.lines[0]), (json{{"error", R"(bad "output" \ here)"}}));
    h.capture.nextAddOutputError.reset();
    h.startStreaming();  // idle again: a new start goes through
    EXPECT_TRUE(h.program.frameState().isStreaming);
  }
  {
    Harness h;  // the stream does not start
    h.command(R"({"cmd":"start"})");
    h.capture.answerContent(kContent);
    h.queue.runPending();
    h.capture.streams[0]->completeStart("start failed\n");
    h.queue.runPending();
    // The newline must come out escaped as \n in the line text.
    EXPECT_EQ(h.lines, (std::vector<std::string>{R"({"error":"start failed\n"})"}));
    EXPECT_FALSE(h.program.frameState().isStreaming);
    EXPECT_FALSE(h.program.isStarting());
  }
}

TEST(RegionStreamCore, DecodesStartParameters) {
  const Rect r{0, 0, 800, 600};
  // StartParameters is filled in as excludeWindowId, targetWidth, targetHeight, fps and
  // sourceRect, with defaults 300, 194 and 60. The cases expect the following: a value of the
  // wrong type, a fraction, or a number out of range leaves that field at its default;
  // whole-number floats such as 200.0 are taken; with duplicate keys the last one counts, even
  // when it is wrong; a sourceRect needs all four numbers and ignores any other key; nested keys
  // are never read.
  const std::pair<const char*, StartParameters> cases[] = {
      {R"({"cmd":"start"})", {}},
      {R"({"cmd":"start","targetWidth":320,"targetHeight":200.0,"fps":30})",
       {std::nullopt, 320, 200, 30, {}}},
      {R"({"cmd":"start","fps":30.5})", {}},
      {R"({"cmd":"start","fps":"30"})", {}},
      {R"({"cmd":"start","fps":true})", {}},
      {R"({"cmd":"start","fps":-4})", {std::nullopt, 300, 194, -4, {}}},
      {R"({"cmd":"start","targetWidth":9223372036854775807})",
       {std::nullopt, INT64_MAX, 194, 60, {}}},
      {R"({"cmd":"start","targetWidth":9223372036854775808})", {}},
      {R"({"cmd":"start","targetWidth":1e300})", {}},
      {R"({"cmd":"start","targetWidth":-9223372036854775808})",
       {std::nullopt, INT64_MIN, 194, 60, {}}},
      {R"({"cmd":"start","excludeWindowId":0})", {0u, 300, 194, 60, {}}},
      {R"({"cmd":"start","excludeWindowId":4294967295})", {4294967295u, 300, 194, 60, {}}},
      {R"({"cmd":"start","excludeWindowId":12.0})", {12u, 300, 194, 60, {}}},
      {R"({"cmd":"start","excludeWindowId":4294967296})", {}},
      {R"({"cmd":"start","excludeWindowId":-1})", {}},
      {R"({"cmd":"start","excludeWindowId":"5"})", {}},
      {R"({"cmd":"start","sourceRect":{"x":0,"y":0,"w":800,"h":600,"z":"x"}})",
       {std::nullopt, 300, 194, 60, r}},
      {R"({"cmd":"start","sourceRect":{"x":0.5,"y":-2,"w":1e3,"h":2.25}})",
       {std::nullopt, 300, 194, 60, Rect{0.5, -2, 1000, 2.25}}},
      {R"({"cmd":"start","sourceRect":{"x":0,"y":0,"w":800}})", {}},
      {R"({"cmd":"start","sourceRect":{"x":0,"y":0,"w":800,"h":"600"}})", {}},
      {R"({"cmd":"start","sourceRect":{"x":0,"y":null,"w":800,"h":600}})", {}},
      {R"({"cmd":"start","sourceRect":[0,0,800,600]})", {}},
      {R"({"cmd":"start","sourceRect":{"x":[0],"y":0,"w":800,"h":600}})", {}},
      {R"({"cmd":"start","sourceRect":{"x":0,"y":0,"w":800,"h":600},"sourceRect":{"x":1}})", {}},
      {R"({"cmd":"start","sourceRect":{"x":9},"sourceRect":{"x":0,"y":0,"w":800,"h":600}})",
       {std::nullopt, 300, 194, 60, r}},
      {R"({"cmd":"start","fps":30,"fps":"30","targetWidth":"9","targetWidth":9})",
       {std::nullopt, 9, 194, 60, {}}},
      {R"({"cmd":"start","more":{"fps":30,"sourceRect":{"x":0,"y":0,"w":800,"h":600}}})", {}},
  };
  for (const auto& [text, expected] : cases) {
    auto command = decodeCommand({text, false});
    ASSERT_TRUE(command) << text;
    EXPECT_EQ(decodeStartParameters(command->object), expected) << text;
  }
}

// "0,0,...,0": many values in few bytes.
std::string denseValues(size_t count) {
  // count values take 2 * count - 1 bytes: 3 gives "0,0,0".
  std::string text(count * 2 - 1, ',');
  for (size_t i = 0; i < text.size(); i += 2) text[i] = '0';
  return text;
}

TEST(RegionStreamCore, DecodesOnlyObjectsWithAStringCommand) {
  // Only one top-level object whose cmd is a string is taken. These are expected to fail: trailing
  // text, a trailing comma, an invalid UTF-8 byte, an embedded NUL, a number beyond double's
  // range, and nesting 600 or 100000 deep. With duplicate keys, the last cmd counts.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"cmd":"start"})", "start"},
      {R"(  {"cmd":"Stop", "x":[1,{"y":2}]} )", "Stop"},
      {"", std::nullopt},
      {"[1,2]", std::nullopt},
      {"42", std::nullopt},
      {R"("start")", std::nullopt},
      {R"({"cmd":"start"}{"cmd":"stop"})", std::nullopt},
      {R"({"cmd":7})", std::nullopt},
      {R"({"command":"start"})", std::nullopt},
      {R"({"cmd":"start",})", std::nullopt},
      {"{\"cmd\":\"st\xff\"}", std::nullopt},
      {std::string("{\"cmd\":\"stop\"}\0", 15), std::nullopt},
      {R"({"cmd":"start","fps":1e400})", std::nullopt},
      {std::string(100000, '[') + std::string(100000, ']'), std::nullopt},
      {R"({"cmd":"start","deep":)" + std::string(600, '[') + std::string(600, ']') + "}",
       std::nullopt},
      {R"({"cmd":"start","cmd":"stop"})", "stop"},
      {R"({"cmd":"start","cmd":["stop"]})", std::nullopt},
      {R"({"x":{"cmd":"start"}})", std::nullopt},
      // Dense but valid: every line up to the input cap is a command.
      {R"({"cmd":"start","pad":[)" + denseValues(400000) + "]}", "start"},
  };
  for (const auto& [text, word] : cases) {
    auto command = decodeCommand({text, false});
    EXPECT_EQ(command ? std::optional(command->word) : std::nullopt, word) << text.substr(0, 60);
  }
  // true marks a line that was cut at the length limit; it is refused whatever its text.
  EXPECT_FALSE(decodeCommand({"", true})) << "an over-long line";
}

TEST(RegionStreamCore, StreamConfiguration) {
  const platform::DisplayInfo display{1, 1920, 1080, Rect{0, 0, 1920, 1080}};
  auto plain = makeStreamConfiguration(display, 60, std::nullopt);
  EXPECT_EQ(plain.width, 1920);
  EXPECT_EQ(plain.height, 1080);
  // The pixel format is a fixed value the configuration must carry; the cursor is shown and three
  // frames may queue.
  EXPECT_EQ(plain.pixelFormat, 0x42475241u);
  EXPECT_TRUE(plain.showsCursor);
  EXPECT_EQ(plain.queueDepth, 3);
  EXPECT_FALSE(plain.sourceRect);

  auto rect = makeStreamConfiguration(display, 30, Rect{10, 20, 640.9, 360.2});
  // A sourceRect sets the size by truncating toward zero: 640.9 becomes 640 and 360.2 becomes 360.
  EXPECT_EQ(rect.width, 640);
  EXPECT_EQ(rect.height, 360);
  EXPECT_EQ(rect.frameRateTimescale, 30);
  EXPECT_EQ(rect.sourceRect, (Rect{10, 20, 640.9, 360.2}));

  auto negative = makeStreamConfiguration(display, 60, Rect{100, 100, -50.5, 20});
  // A negative width of -50.5 gives its size without the sign, truncated to 50.
  EXPECT_EQ(negative.width, 50);

  auto infinite = makeStreamConfiguration(display, 60, Rect{0, 0, INFINITY, 1e300});
  // An infinite or huge size gives 0 on that side.
  EXPECT_EQ(infinite.width, 0);
  EXPECT_EQ(infinite.height, 0);

  // An fps of zero or below falls back to 60, and one above the 32-bit range is clamped to
  // INT32_MAX.
  EXPECT_EQ(makeStreamConfiguration(display, 0, std::nullopt).frameRateTimescale, 60);
  EXPECT_EQ(makeStreamConfiguration(display, -30, std::nullopt).frameRateTimescale, 60);
  EXPECT_EQ(makeStreamConfiguration(display, INT64_MAX, std::nullopt).frameRateTimescale,
            INT32_MAX);
}

}  // namespace
}  // namespace orvane::region_stream
