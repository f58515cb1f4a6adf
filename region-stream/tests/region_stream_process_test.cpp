// The program as the host drives it, on a private X server with content the
// tests draw themselves.
// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
// clang-format on

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "common/base64.h"
#include "support/capture_checks.h"
#include "support/child_process.h"
#include "support/jpeg.h"
#include "support/x_canvas.h"
#include "support/xvfb.h"

namespace orvane::region_stream {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::Picture;
using test::Rgb;

constexpr Rgb kBackground{20, 20, 20}, kRed{220, 30, 30}, kGreen{30, 200, 60},
    kYellow{240, 230, 20};
constexpr int kTolerance = 24;  // JPEG at quality 70 on flat areas

struct FrameLine {
  Picture picture;
  int64_t w = 0, h = 0;
  std::string text;
};

// The next frame line; fails the test on anything else.
std::optional<FrameLine> readFrame(ChildProcess& child, std::chrono::milliseconds timeout = 10s) {
  auto line = child.readLine(timeout);
  if (!line) {
    ADD_FAILURE() << "no frame line";
    return std::nullopt;
  }
  auto json = nlohmann::json::parse(*line, nullptr, false);
  if (!line->starts_with(R"({"event":"frame","jpeg":")") || !json.is_object() ||
      !json.contains("w")) {
    ADD_FAILURE() << "not a frame line: " << line->substr(0, 200);
    return std::nullopt;
  }
  auto jpeg = base64Decode(json["jpeg"].get<std::string>());
  auto picture = jpeg ? test::decodeJpeg(*jpeg) : std::nullopt;
  if (!picture) {
    ADD_FAILURE() << "frame holds no JPEG";
    return std::nullopt;
  }
  return FrameLine{std::move(*picture), json["w"].get<int64_t>(), json["h"].get<int64_t>(), *line};
}

// The program's environment on `xvfb`. Under AddressSanitizer, freed memory
// waits in a quarantine before reuse; it is kept small so that the memory a
// test measures is what the program holds.
std::map<std::string, std::optional<std::string>> programEnv(const test::Xvfb& xvfb) {
  auto env = xvfb.env();
  env["ASAN_OPTIONS"] = "quarantine_size_mb=4:thread_local_quarantine_size_kb=256";
  return env;
}

class RegionStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new test::Xvfb(1920, 1080);
    canvas_ = new test::XCanvas(xvfb_->display());
    canvas_->fillRoot(kBackground);
    canvas_->window(100, 100, 400, 300, kRed);
    canvas_->window(1000, 500, 300, 300, kGreen);
  }
  static void TearDownTestSuite() {
    delete canvas_;
    delete xvfb_;
  }
  void SetUp() override { test::movePointer(xvfb_->display(), 1900, 1070); }

  std::unique_ptr<ChildProcess> start() {
    auto child = std::make_unique<ChildProcess>(REGION_STREAM, std::vector<std::string>{},
                                                programEnv(*xvfb_));
    EXPECT_EQ(child->readLine(), R"({"event":"ready"})");
    return child;
  }

  static test::Xvfb* xvfb_;
  static test::XCanvas* canvas_;
};
test::Xvfb* RegionStreamTest::xvfb_ = nullptr;
test::XCanvas* RegionStreamTest::canvas_ = nullptr;

TEST_F(RegionStreamTest, ReadyLineComesFirstEvenWithCommandsWaiting) {
  ChildProcess child(REGION_STREAM, {}, xvfb_->env());
  child.writeLine(R"({"cmd":"start","targetWidth":16,"targetHeight":9})");
  child.writeLine(R"({"cmd":"bogus"})");
  EXPECT_EQ(child.readLine(), R"({"event":"ready"})");
  auto frame = readFrame(child);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->w, 16);
  child.closeInput();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.readStderr(), "");
}

TEST_F(RegionStreamTest, CapturesTheWholeDisplayScaledToTheTarget) {
  auto child = start();
  child->writeLine(R"({"cmd":"start","targetWidth":192,"targetHeight":108})");
  auto frame = readFrame(*child);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->picture.width, 192);
  ASSERT_EQ(frame->picture.height, 108);
  EXPECT_TRUE(frame->text.ends_with(R"(","w":192,"h":108})"));
  EXPECT_TRUE(test::near(frame->picture.at(30, 25), kRed, kTolerance));
  EXPECT_TRUE(test::near(frame->picture.at(115, 65), kGreen, kTolerance));
  EXPECT_TRUE(test::near(frame->picture.at(5, 100), kBackground, kTolerance));
}

TEST_F(RegionStreamTest, DefaultTargetIs300By194) {
  auto child = start();
  child->writeLine(R"({"cmd":"start"})");
  auto frame = readFrame(*child);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->picture.width, 300);
  EXPECT_EQ(frame->picture.height, 194);
  EXPECT_TRUE(frame->text.ends_with(R"(","w":300,"h":194})"));
}

TEST_F(RegionStreamTest, CapturesASourceRectangle) {
  auto child = start();
  child->writeLine(R"({"cmd":"start","targetWidth":500,"targetHeight":400,)"
                   R"("sourceRect":{"x":50,"y":50,"w":500,"h":400}})");
  auto inside = readFrame(*child);
  ASSERT_TRUE(inside);
  EXPECT_TRUE(test::near(inside->picture.at(100, 100), kRed, kTolerance));
  EXPECT_TRUE(test::near(inside->picture.at(20, 20), kBackground, kTolerance));
  EXPECT_TRUE(
      test::near(inside->picture.at(480, 380), kBackground, kTolerance));  // below and right of red

  // Half off the display: the part outside is black.
  child->writeLine(R"({"cmd":"stop"})");
  child->writeLine(R"({"cmd":"start","targetWidth":240,"targetHeight":160,)"
                   R"("sourceRect":{"x":1800,"y":1000,"w":240,"h":160}})");
  auto edge = readFrame(*child);
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->w, 240);
  EXPECT_TRUE(test::near(edge->picture.at(200, 140), {0, 0, 0}, kTolerance));
  EXPECT_TRUE(test::near(edge->picture.at(40, 40), kBackground, kTolerance));
}

TEST_F(RegionStreamTest, LeavesTheExcludedWindowOut) {
  test::XCanvas own(xvfb_->display());
  const Window preview = own.window(150, 150, 200, 150, kYellow);
  const std::string rect =
      R"("sourceRect":{"x":100,"y":100,"w":400,"h":300},"targetWidth":400,"targetHeight":300)";

  auto child = start();
  child->writeLine(R"({"cmd":"start",)" + rect + "}");
  auto with = readFrame(*child);
  ASSERT_TRUE(with);
  EXPECT_TRUE(test::near(with->picture.at(150, 120), kYellow, kTolerance))
      << "the window is on screen";
  child->writeLine(R"({"cmd":"stop"})");

  child->writeLine(R"({"cmd":"start","excludeWindowId":)" + std::to_string(preview) + "," + rect +
                   "}");
  auto without = readFrame(*child);
  ASSERT_TRUE(without);
  EXPECT_TRUE(test::near(without->picture.at(150, 120), kRed, kTolerance))
      << "the red window beneath shows";
  EXPECT_TRUE(test::near(without->picture.at(60, 60), kRed, kTolerance));
}

TEST_F(RegionStreamTest, FramesShowThePointer) {
  // A flat area of the background, 1:1.
  const std::string startLine =
      R"({"cmd":"start","targetWidth":64,"targetHeight":64,"sourceRect":{"x":700,"y":700,"w":64,"h":64}})";
  auto differing = [](const Picture& p) {
    int count = 0;
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) count += !test::near(p.at(x, y), kBackground, 40);
    }
    return count;
  };
  auto child = start();
  child->writeLine(startLine);
  auto away = readFrame(*child);
  ASSERT_TRUE(away);
  EXPECT_EQ(differing(away->picture), 0) << "no pointer: the area is flat";
  child->writeLine(R"({"cmd":"stop"})");

  test::movePointer(xvfb_->display(), 732, 732);
  child->writeLine(startLine);
  auto over = readFrame(*child);
  ASSERT_TRUE(over);
  EXPECT_GT(differing(over->picture), 10) << "the pointer is drawn into the frame";
}

TEST_F(RegionStreamTest, DecodesStartMembers) {
  const std::pair<const char*, std::pair<int, int>> cases[] = {
      {R"({"cmd":"start","targetWidth":32.0,"targetHeight":20})", {32, 20}},
      {R"({"cmd":"start","targetWidth":"32","targetHeight":20})", {300, 20}},
      {R"({"cmd":"start","targetWidth":32.5,"targetHeight":null})", {300, 194}},
      {R"({"cmd":"start","targetWidth":8,"targetHeight":6,"fps":"x","excludeWindowId":-1,"sourceRect":{"x":1}})",
       {8, 6}},
  };
  auto child = start();
  for (const auto& [command, size] : cases) {
    child->writeLine(command);
    auto frame = readFrame(*child);
    ASSERT_TRUE(frame) << command;
    EXPECT_EQ(frame->w, size.first) << command;
    EXPECT_EQ(frame->h, size.second) << command;
    EXPECT_EQ(frame->picture.width, size.first) << command;
    child->writeLine(R"({"cmd":"stop"})");
  }
}

TEST_F(RegionStreamTest, StartWhileStreamingChangesNothing) {
  test::XCanvas own(xvfb_->display());
  const Window changing = own.window(1500, 100, 100, 100, kGreen);
  auto child = start();
  child->writeLine(R"({"cmd":"start","targetWidth":40,"targetHeight":30})");
  ASSERT_TRUE(readFrame(*child));
  child->writeLine(R"({"cmd":"start","targetWidth":50,"targetHeight":50})");
  child->writeLine(R"({"cmd":"START"})");
  own.fill(changing, kRed);  // damage brings the next frame
  auto next = readFrame(*child);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->w, 40);
}

// Changes the screen, stops and ends the program: every line still to come is
// a frame of the last start, 20 x 10, never one of a capture stopped before it.
void expectOnlyTheLastStartsFrames(ChildProcess& child, test::XCanvas& own, Window changing) {
  for (int i = 0; i < 20; ++i) own.fill(changing, i % 2 ? kRed : kYellow);
  child.writeLine(R"({"cmd":"stop"})");
  child.closeInput();
  while (auto line = child.readLine()) {
    EXPECT_NE(line->find(R"("w":20,"h":10})"), std::string::npos) << line->substr(0, 200);
  }
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(RegionStreamTest, NoFramesAfterStop) {
  test::XCanvas own(xvfb_->display());
  const Window changing = own.window(1500, 300, 100, 100, kGreen);
  auto child = start();
  child->writeLine(R"({"cmd":"start","targetWidth":40,"targetHeight":30})");
  ASSERT_TRUE(readFrame(*child));
  // A stop is only known to be handled once something after it is: a start of
  // another size. Frames of the first stream may come before that start's
  // first frame (made before the stop was handled), none after it, however
  // the screen changes.
  child->writeLine(R"({"cmd":"stop"})");
  child->writeLine(R"({"cmd":"stop"})");
  child->writeLine(R"({"cmd":"start","targetWidth":20,"targetHeight":10})");
  for (;;) {
    auto frame = readFrame(*child);
    ASSERT_TRUE(frame);
    if (frame->w == 20) break;
    ASSERT_EQ(frame->w, 40);
  }
  expectOnlyTheLastStartsFrames(*child, own, changing);
}

// A stop (or quit) that comes while the start is still under way cancels it:
// that capture never runs, whatever the screen does, and a later start works.
TEST_F(RegionStreamTest, StopWhileStartingCancelsTheStart) {
  test::XCanvas own(xvfb_->display());
  const Window changing = own.window(1500, 500, 100, 100, kGreen);
  {
    auto child = start();
    // With the server grabbed, the display cannot answer the first start
    // before the stop behind it has been handed to the main queue: the
    // reader posts every line of a read before it reads again, so once a
    // later line has been read as well, the stop waits ahead of the answer.
    XGrabServer(own.display());
    XSync(own.display(), False);
    child->write(R"({"cmd":"start","targetWidth":40,"targetHeight":30})"
                 "\n"
                 R"({"cmd":"stop"})"
                 "\n"
                 R"({"cmd":"start","targetWidth":20,"targetHeight":10})"
                 "\n");
    ASSERT_TRUE(child->waitUntilInputRead());
    child->writeLine(R"({"cmd":"none"})");
    ASSERT_TRUE(child->waitUntilInputRead());
    XUngrabServer(own.display());
    XSync(own.display(), False);

    auto first = readFrame(*child);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->w, 20);
    expectOnlyTheLastStartsFrames(*child, own, changing);
  }
  {
    auto child = start();
    child->write(R"({"cmd":"start","targetWidth":40,"targetHeight":30})"
                 "\n"
                 R"({"cmd":"quit"})"
                 "\n");
    std::string rest;
    EXPECT_TRUE(child->outputEnds(10s, &rest)) << rest.substr(0, 100);
    EXPECT_EQ(child->wait(), 0);
  }
}

// A target that cannot give a frame costs nothing: the capture runs, but no
// frame is grabbed or scaled for it, so memory stays that of an idle program
// (a 1 x 33554432 target once took a gigabyte, and its stop over a minute).
TEST_F(RegionStreamTest, TargetsThatGiveNoFramesDoNoWork) {
  test::XCanvas own(xvfb_->display());
  const Window changing = own.window(1500, 700, 100, 100, kGreen);
  auto child = start();
  for (const char* size :
       {R"("targetWidth":1,"targetHeight":33554432)", R"("targetWidth":33554432,"targetHeight":1)",
        R"("targetWidth":65501,"targetHeight":2)", R"("targetWidth":8193,"targetHeight":4096)",
        R"("targetWidth":0,"targetHeight":194)"}) {
    child->writeLine(std::string(R"({"cmd":"start",)") + size + "}");
    for (int i = 0; i < 5; ++i) own.fill(changing, i % 2 ? kRed : kYellow);
    // The first line after the stop and a small start is that start's frame.
    child->writeLine(R"({"cmd":"stop"})");
    child->writeLine(R"({"cmd":"start","targetWidth":8,"targetHeight":8})");
    auto frame = readFrame(*child);
    ASSERT_TRUE(frame) << size;
    EXPECT_EQ(frame->w, 8) << size;
    child->writeLine(R"({"cmd":"stop"})");
  }
  const long peakKb = child->peakResidentKb();
  EXPECT_LT(peakKb, 64 * 1024) << "peak " << peakKb << " kB";
  child->writeLine(R"({"cmd":"quit"})");
  EXPECT_EQ(child->wait(), 0);
}

// A source rectangle whose frame could not be held (X11 sizes are 16-bit, and
// a frame beyond 2^25 pixels would be mostly black memory) fails to start with
// an error line; the program stays idle, and memory small.
TEST_F(RegionStreamTest, SourceRectanglesTooLargeToHoldAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("w":32767,"h":32767)", R"({"error":"cannot capture a frame of 32767 x 32767 pixels"})"},
      {R"("w":-8193,"h":4096)", R"({"error":"cannot capture a frame of 8193 x 4096 pixels"})"},
      {R"("w":40000,"h":10)", R"({"error":"cannot capture a frame of 40000 x 10 pixels"})"},
  };
  auto child = start();
  for (const auto& [size, error] : cases) {
    child->writeLine(std::string(R"({"cmd":"start","targetWidth":8,"targetHeight":8,)") +
                     R"("sourceRect":{"x":0,"y":0,)" + size + "}}");
    EXPECT_EQ(child->readLine(), error);
  }
  child->writeLine(R"({"cmd":"start","targetWidth":8,"targetHeight":8})");
  auto frame = readFrame(*child);
  ASSERT_TRUE(frame);
  EXPECT_LT(child->peakResidentKb(), 64 * 1024);
  child->writeLine(R"({"cmd":"quit"})");
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(RegionStreamTest, QuitAndEndOfInputEndWithStatusZero) {
  {
    auto child = start();  // quit while idle
    child->writeLine(R"({"cmd":"quit"})");
    EXPECT_TRUE(child->outputEnds());
    EXPECT_EQ(child->wait(), 0);
  }
  {
    auto child = start();  // quit while streaming; nothing after it is acted on
    child->writeLine(R"({"cmd":"start","targetWidth":4,"targetHeight":4})");
    ASSERT_TRUE(readFrame(*child));
    child->write("{\"cmd\":\"quit\"}\n{\"cmd\":\"stop\"}\n{\"cmd\":\"start\"}\n");
    std::string rest;
    EXPECT_TRUE(child->outputEnds(10s, &rest)) << rest.substr(0, 100);
    EXPECT_EQ(child->wait(), 0);
  }
  {
    auto child = start();  // end of input while streaming; the last line has no terminator
    child->write(R"({"cmd":"start","targetWidth":4,"targetHeight":4})");
    child->closeInput();
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(child->readStderr(), "");
  }
}

TEST_F(RegionStreamTest, BadInputIsSkippedSilently) {
  auto child = start();
  const std::vector<std::string> lines = {
      "",
      "\r",
      "[1,2]",
      "42",
      R"({"cmd":"start"}{"cmd":"start"})",
      R"({"cmd":5})",
      R"({"Cmd":"start"})",
      "{\"cmd\":\"start\xff\"}",
      std::string("{\"cmd\":\"st\0art\"}", 16),
      R"({"cmd":"start","fps":1e400})",
      R"({"cmd":"Start","fps":18446744073709551616})",
      std::string(100000, '[') + std::string(100000, ']'),
      std::string(100000, '{'),
      R"({"cmd":")" + std::string(20 << 20, 'x') + R"("})",
      R"({"cmd":"start","targetWidth":)" + std::string(5000, '9') + "}",
  };
  for (const auto& line : lines) ASSERT_TRUE(child->writeLine(line));
  // The first line after all that is the frame of a good start.
  child->writeLine(R"({"cmd":"start","targetWidth":8,"targetHeight":8})");
  auto frame = readFrame(*child, 30s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->w, 8);
  child->writeLine(R"({"cmd":"quit"})");
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(child->readStderr(), "");
}

// Shared-memory segments are marked for removal once attached: a killed
// program leaves none behind.
TEST_F(RegionStreamTest, LeavesNoSharedMemoryBehindWhenKilled) {
  auto child = start();
  child->writeLine(R"({"cmd":"start","targetWidth":8,"targetHeight":8})");
  ASSERT_TRUE(readFrame(*child));
  auto segmentsOf = [](pid_t pid) {
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);  // header
    int count = 0;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      long key, id, perms, size, cpid;
      fields >> key >> id >> perms >> size >> cpid;
      count += cpid == pid;
    }
    return count;
  };
  EXPECT_EQ(segmentsOf(child->pid()), 1) << "the capture uses MIT-SHM";
  const pid_t pid = child->pid();
  child->kill(SIGKILL);
  child->wait();
  // The server lets go of the segment once it sees the connection close.
  test::pointerPosition(xvfb_->display());  // a round trip after the kill
  for (int tries = 0; tries < 100 && segmentsOf(pid) > 0; ++tries)
    test::pointerPosition(xvfb_->display());
  EXPECT_EQ(segmentsOf(pid), 0);
}

// Noise as a window's background: the server paints it again whenever the
// window shows, so the screen is the same however it came to be, and every
// wrongly kept pixel shows in the scaled picture.
void noiseBackground(Display* d, Window window, int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint32_t> pixels(size_t(width) * size_t(height));
  for (auto& p : pixels) p = random() & 0xffffff;
  XImage* image = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.data()), unsigned(width),
                               unsigned(height), 32, 0);
  const Pixmap pixmap = XCreatePixmap(d, window, unsigned(width), unsigned(height), 24);
  GC gc = XCreateGC(d, pixmap, 0, nullptr);
  XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, unsigned(width), unsigned(height));
  image->data = nullptr;  // the vector's
  XDestroyImage(image);
  XFreeGC(d, gc);
  XSetWindowBackgroundPixmap(d, window, pixmap);
  XFreePixmap(d, pixmap);
  XClearWindow(d, window);
  XSync(d, False);
}

// Moves the pointer as a mouse does (a warp is no motion of a device).
void moveLikeAMouse(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
}

// A stream that runs through a scripted sequence of changes sends, once the
// screen holds still after each, the very frame (to the bit) that a stream
// started on that screen sends first: a whole grab and scale of it.
void runScriptedSequence(const std::string& sourceRect) {
  test::Xvfb xvfb(640, 480);
  test::XCanvas canvas(xvfb.display());
  Display* d = canvas.display();
  noiseBackground(d, DefaultRootWindow(d), 640, 480, 1);
  const Window below = canvas.window(60, 50, 200, 150, kRed);
  noiseBackground(d, below, 200, 150, 2);
  const Window excluded = canvas.window(300, 200, 120, 90, kYellow);
  noiseBackground(d, excluded, 120, 90, 3);
  const Window animated = canvas.window(400, 60, 40, 30, kGreen);
  test::movePointer(xvfb.display(), 320, 240);

  // 500 x 400 pixels to 203 x 157: no pixel of the target lines up with the
  // source's.
  const std::string startLine =
      R"({"cmd":"start","targetWidth":203,"targetHeight":157,"excludeWindowId":)" +
      std::to_string(excluded) + R"(,"sourceRect":)" + sourceRect + "}";
  ChildProcess streaming(REGION_STREAM, {}, programEnv(xvfb));
  ChildProcess reference(REGION_STREAM, {}, programEnv(xvfb));
  ASSERT_EQ(streaming.readLine(), R"({"event":"ready"})");
  ASSERT_EQ(reference.readLine(), R"({"event":"ready"})");
  streaming.writeLine(startLine);

  const auto wholeFrame = [&]() -> std::string {
    reference.writeLine(startLine);
    auto whole = readFrame(reference);
    reference.writeLine(R"({"cmd":"stop"})");
    return whole ? whole->text : "no frame";
  };
  // The stream's last frame so far.
  std::string last;
  const auto expectWholeFrame = [&](const std::string& step) {
    const std::string whole = wholeFrame();
    // Nothing changed in the rectangle: the stream has nothing to send.
    if (last == whole) return;
    // The frames the change caused, in order, until the one of the screen as
    // it is now; a stream that got it wrong sends no more once the screen
    // holds still.
    for (int frames = 0;; ++frames) {
      auto line = streaming.readLine(5s);
      if (!line) {
        // The server may still have been putting the change on the screen
        // when the reference looked: the stream's last frame must be a whole
        // grab of the screen as it is by now.
        EXPECT_TRUE(last == wholeFrame())
            << step << ": none of " << frames << " frames is the whole grab of the still screen";
        return;
      }
      last = std::move(*line);
      if (last == whole) return;
    }
  };

  expectWholeFrame("first frame");
  for (unsigned i = 0; i < 3; ++i) {
    noiseBackground(d, animated, 40, 30, 10 + i);
    expectWholeFrame("small window animating, step " + std::to_string(i));
  }
  for (auto [x, y] : {std::pair{100, 100}, {45, 35}, {110, 104}, {330, 220}, {600, 470}}) {
    moveLikeAMouse(d, x, y);
    expectWholeFrame("pointer at " + std::to_string(x) + ", " + std::to_string(y));
  }
  // A small window, then one over most of the rectangle (taken whole, not in
  // parts), appearing and disappearing.
  struct Appearing {
    const char* name;
    int x, y, width, height;
    unsigned seed;
  };
  for (const Appearing& a : {Appearing{"a small window", 150, 300, 80, 60, 20},
                             Appearing{"a window over most of it", 60, 40, 420, 360, 25}}) {
    const Window window = canvas.window(a.x, a.y, a.width, a.height, kGreen);
    noiseBackground(d, window, a.width, a.height, a.seed);
    expectWholeFrame(std::string(a.name) + " appearing");
    XDestroyWindow(d, window);
    XSync(d, False);
    expectWholeFrame(std::string(a.name) + " disappearing");
  }
  // Over the source rectangle's right and bottom edges (540, 430).
  const Window straddling = canvas.window(520, 400, 60, 50, kGreen);
  for (unsigned i = 0; i < 2; ++i) {
    noiseBackground(d, straddling, 60, 50, 30 + i);
    expectWholeFrame("a change across the edge, step " + std::to_string(i));
  }
  for (auto [x, y] : {std::pair{100, 80}, {103, 81}, {450, 300}}) {
    XMoveWindow(d, excluded, x, y);
    XSync(d, False);
    expectWholeFrame("the excluded window at " + std::to_string(x) + ", " + std::to_string(y));
  }
  XMoveWindow(d, excluded, 100, 80);
  XSync(d, False);
  expectWholeFrame("the excluded window back over another");
  noiseBackground(d, below, 200, 150, 40);
  expectWholeFrame("the window under the excluded one changing");
  moveLikeAMouse(d, 150, 120);
  expectWholeFrame("the pointer over the excluded window");
  // A window wholly under the excluded one changes (which the screen does not
  // show, so no damage says so), then the pointer moves: the frame that
  // brings shows the window as it is now.
  const Window hidden = canvas.window(130, 100, 40, 30, kGreen);
  XRaiseWindow(d, excluded);
  XSync(d, False);
  expectWholeFrame("a window under the excluded one");
  noiseBackground(d, hidden, 40, 30, 50);
  moveLikeAMouse(d, 250, 300);
  expectWholeFrame("a change under the excluded window, then the pointer moving");
  streaming.writeLine(R"({"cmd":"quit"})");
  reference.writeLine(R"({"cmd":"quit"})");
  EXPECT_EQ(streaming.wait(), 0);
  EXPECT_EQ(reference.wait(), 0);
}

TEST(RegionStreamPartialFrames, MatchAWholeGrabAfterEveryChange) {
  runScriptedSequence(R"({"x":40,"y":30,"w":500,"h":400})");
}

// A rectangle that runs off the display: the frame is black there, and what
// changed is grabbed apart and copied into place.
TEST(RegionStreamPartialFrames, MatchAWholeGrabOffTheDisplayEdge) {
  runScriptedSequence(R"({"x":-20,"y":100,"w":500,"h":400})");
}

// Two monitors side by side, the source rectangle running off the streamed
// one onto the other, and the excluded window across that edge over another
// window: off the streamed monitor the frame is black, before and after the
// excluded window moves away, as a whole grab of the same screen is.
TEST(RegionStreamPartialFrames, MatchAWholeGrabWithTheExcludedWindowOffTheDisplay) {
  test::Xvfb xvfb(640, 480);
  const std::string display = "DISPLAY=" + xvfb.display() + " ";
  ASSERT_EQ(std::system((display + "xrandr --setmonitor LEFT 320/85x480/127+0+0 screen").c_str()),
            0);
  ASSERT_EQ(
      std::system((display + "xrandr --setmonitor '*MAIN' 320/85x480/127+320+0 none").c_str()), 0);
  test::XCanvas canvas(xvfb.display());
  Display* d = canvas.display();
  const Window below = canvas.window(200, 80, 200, 150, kRed);
  noiseBackground(d, below, 200, 150, 2);
  const Window excluded = canvas.window(260, 100, 100, 80, kYellow);
  test::movePointer(xvfb.display(), 600, 400);

  // Root x 220 to 520 on the main monitor (320 on): 220 to 320 lie off it.
  const std::string startLine =
      R"({"cmd":"start","targetWidth":150,"targetHeight":150,"excludeWindowId":)" +
      std::to_string(excluded) + R"(,"sourceRect":{"x":-100,"y":50,"w":300,"h":300}})";
  ChildProcess streaming(REGION_STREAM, {}, programEnv(xvfb));
  ChildProcess reference(REGION_STREAM, {}, programEnv(xvfb));
  ASSERT_EQ(streaming.readLine(), R"({"event":"ready"})");
  ASSERT_EQ(reference.readLine(), R"({"event":"ready"})");
  const auto wholeFrame = [&]() -> std::string {
    reference.writeLine(startLine);
    auto whole = readFrame(reference);
    reference.writeLine(R"({"cmd":"stop"})");
    return whole ? whole->text : "no frame";
  };
  streaming.writeLine(startLine);
  auto first = readFrame(streaming);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->text == wholeFrame()) << "the first frame";

  XMoveWindow(d, excluded, 400, 300);
  XSync(d, False);
  std::string last;
  for (int frames = 0;; ++frames) {
    auto line = streaming.readLine(5s);
    if (!line) break;
    last = std::move(*line);
    if (last == wholeFrame()) break;
  }
  EXPECT_TRUE(last == wholeFrame()) << "the excluded window moved away";
  streaming.writeLine(R"({"cmd":"quit"})");
  reference.writeLine(R"({"cmd":"quit"})");
  EXPECT_EQ(streaming.wait(), 0);
  EXPECT_EQ(reference.wait(), 0);
}

TEST(RegionStreamDisplayLoss, KeepsAnsweringWhenTheServerGoes) {
  auto xvfb = test::Xvfb::apart(320, 240);
  ChildProcess child(REGION_STREAM, {}, xvfb->env());
  ASSERT_EQ(child.readLine(), R"({"event":"ready"})");
  child.writeLine(R"({"cmd":"start","targetWidth":8,"targetHeight":8})");
  ASSERT_TRUE(readFrame(child));
  xvfb->kill();
  // The stream ended by itself: still streaming as far as the program knows,
  // so this start is ignored; after a stop, a start finds no display.
  child.writeLine(R"({"cmd":"start"})");
  child.writeLine(R"({"cmd":"stop"})");
  child.writeLine(R"({"cmd":"start"})");
  EXPECT_EQ(child.readLine(), R"({"error":"screen-recording-denied"})");
  child.writeLine(R"({"cmd":"quit"})");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.readStderr(), "");
}

TEST(RegionStreamNoDisplay, StartIsDenied) { test::checkStartDeniedWithoutDisplay(REGION_STREAM); }

// The largest target that gives frames (2^25 pixels: a 128 MiB bitmap) from a
// 1920 x 1080 screen (an 8 MiB frame): the program's peak stays within twice
// the bitmap and the frame above what it needs before the first start.
TEST(RegionStreamLargestTarget, PeakMemoryIsBounded) {
  test::Xvfb xvfb(1920, 1080);
  test::XCanvas canvas(xvfb.display());
  std::vector<Window> tiles;
  for (int y = 0; y < 1080; y += 60) {
    for (int x = 0; x < 1920; x += 60)
      tiles.push_back(canvas.window(x, y, 60, 60, {x * 7 % 256, y * 3 % 256, (x + y) % 256}));
  }
  ChildProcess child(REGION_STREAM, {}, programEnv(xvfb));
  ASSERT_EQ(child.readLine(), R"({"event":"ready"})");
  const long idleKb = child.peakResidentKb();
  child.writeLine(R"({"cmd":"start","targetWidth":8192,"targetHeight":4096})");
  for (int i = 0; i < 2; ++i) {
    auto frame = readFrame(child, 60s);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->picture.width, 8192);
    EXPECT_EQ(frame->picture.height, 4096);
    canvas.fill(tiles[size_t(i) * 17], {i * 90, 200, 10});  // the next frame
  }
  const long peakKb = child.peakResidentKb();
  const long bitmapKb = 8192L * 4096 * 4 / 1024, sourceKb = 1920L * 1080 * 4 / 1024;
  std::cout << "peak resident " << peakKb / 1024 << " MiB, " << idleKb / 1024
            << " MiB before the start\n";
  RecordProperty("PeakResidentKb", std::to_string(peakKb));
  EXPECT_LT(peakKb - idleKb, 2 * bitmapKb + sourceKb) << "peak " << peakKb << " kB";
  child.writeLine(R"({"cmd":"quit"})");
  // A frame line of this size fills the pipe many times over: the program
  // reads the quit only once the line it is writing has been taken, as a host
  // that reads on until the end takes it.
  child.outputEnds(30s);
  EXPECT_EQ(child.wait(30s), 0);
}

// The first display changing size under a running capture: frames follow it
// (scaled from the new size to the same target), and growing back works too.
TEST(RegionStreamDisplayResize, FramesFollowTheDisplaySize) {
  test::Xvfb xvfb(1920, 1080);
  test::XCanvas canvas(xvfb.display());
  canvas.fillRoot(kBackground);
  canvas.window(1100, 600, 180, 120, kGreen);  // in the bottom right corner of 1280 x 720
  canvas.window(1600, 900, 300, 160, kRed);    // beyond 1280 x 720
  test::movePointer(xvfb.display(), 10, 10);
  auto resize = [&](const char* size) {
    // xrandr may report that the output did not fit; the screen's size is what counts.
    test::runProgram(XRANDR, {"--fb", size}, xvfb.env());
  };
  auto rootWidth = [&] {
    Window root;
    int x, y;
    unsigned width, height, border, depth;
    XGetGeometry(canvas.display(), DefaultRootWindow(canvas.display()), &root, &x, &y, &width,
                 &height, &border, &depth);
    return width;
  };
  // The colour at (178, 99) of a 192 x 108 frame: (1780, 990) of the full
  // screen, (1187, 660) of 1280 x 720.
  auto colourAt = [](const FrameLine& frame) { return frame.picture.at(178, 99); };
  // Frames until one shows `colour` there: within a frame or two.
  auto waitForColour = [&](ChildProcess& child, Rgb colour) {
    for (int i = 0; i < 3; ++i) {
      auto frame = readFrame(child);
      if (!frame) return false;
      EXPECT_EQ(frame->w, 192);
      if (test::near(colourAt(*frame), colour, kTolerance)) return true;
    }
    return false;
  };

  ChildProcess child(REGION_STREAM, {}, xvfb.env());
  ASSERT_EQ(child.readLine(), R"({"event":"ready"})");
  child.writeLine(R"({"cmd":"start","targetWidth":192,"targetHeight":108})");
  auto before = readFrame(child);
  ASSERT_TRUE(before);
  EXPECT_TRUE(test::near(colourAt(*before), kRed, kTolerance));

  resize("1280x720");
  ASSERT_EQ(rootWidth(), 1280u);
  EXPECT_TRUE(waitForColour(child, kGreen)) << "frames show the whole of the smaller screen";

  resize("1920x1080");
  ASSERT_EQ(rootWidth(), 1920u);
  EXPECT_TRUE(waitForColour(child, kRed)) << "and the whole screen again once it grew back";

  child.writeLine(R"({"cmd":"quit"})");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.readStderr(), "");
}

}  // namespace
}  // namespace orvane::region_stream
