#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/geometry.h"

namespace orvane::platform {

// A display or a window as the backend that listed it knows it (the
// platform's own object). Each backend derives its own handles; the core only
// hands them back to that backend inside a ContentFilter, so no backend needs
// a table of what it handed out.
class DisplayHandle {
 public:
  virtual ~DisplayHandle() = default;
};
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
};

// A display of the shareable content. `frame` is where it lies in global
// coordinates; width and height are its size in points.
struct DisplayInfo {
  uint32_t displayID = 0;
  int64_t width = 0, height = 0;
  Rect frame;
  std::shared_ptr<const DisplayHandle> handle = nullptr;
};

struct WindowInfo {
  uint32_t windowID = 0;
  std::shared_ptr<const WindowHandle> handle = nullptr;
};

struct ShareableContent {
  std::vector<DisplayInfo> displays;  // in the service's order
  std::vector<WindowInfo> windows;    // all windows, on screen or not
};

// One display, without the listed windows.
struct ContentFilter {
  DisplayInfo display;
  std::vector<WindowInfo> excludedWindows;
};

inline constexpr uint32_t kPixelFormatBGRA = 0x42475241;

struct StreamConfiguration {
  int64_t width = 0, height = 0;  // size of the delivered frames in pixels
  // The minimum interval between frames: 1/frameRateTimescale seconds.
  int32_t frameRateTimescale = 60;
  uint32_t pixelFormat = kPixelFormatBGRA;
  bool showsCursor = true;
  bool capturesAudio = false;
  int queueDepth = 3;
  // The part of the display to capture, in the display's coordinates (points,
  // origin at its top-left). Without one, the whole display; a backend may then
  // deliver frames of the display's own size, following it when it changes.
  std::optional<Rect> sourceRect;
};

// A rectangle of a frame's pixels, from its top-left corner.
struct FrameArea {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const FrameArea&) const = default;
};

// Pixels as they cross the platform boundary: 32-bit pixels, bytes blue,
// green, red, alpha, rows from the top. Valid for the duration of the call that
// hands them over.
struct Frame {
  Frame() = default;
  Frame(int width, int height, size_t bytesPerRow, const uint8_t* pixels)
      : width(width), height(height), bytesPerRow(bytesPerRow), pixels(pixels) {}

  int width = 0, height = 0;
  size_t bytesPerRow = 0;
  const uint8_t* pixels = nullptr;
  // What changed since the frame the stream handed over before this one.
  // When `partial`, pixels outside `changed` are the same as in that frame (an
  // empty list: nothing changed at all); otherwise any pixel may have. A
  // stream's first frame, and one of another size, is never partial; a
  // backend that cannot tell what changed leaves every frame whole.
  bool partial = false;
  std::span<const FrameArea> changed;
};

// A one-shot screenshot as a bitmap context holds it: 8 bits a channel, bytes
// red, green, blue, alpha per pixel with the colours premultiplied by alpha,
// rows from the top without padding (width x 4 bytes a row), owned by the
// image.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// Receives a stream's frames on the stream's own serial "capture" thread.
class FrameReceiver {
 public:
  virtual ~FrameReceiver() = default;
  // Asked before a frame is captured: a receiver whose finished work is still
  // waiting, or that could do nothing with a frame, says no, and the stream
  // skips the capture altogether. A stream need not ask (a platform stream
  // delivers at its own pace): the receiver checks again when a frame arrives.
  virtual bool wantsFrame() { return true; }
  virtual void didOutputFrame(const Frame& frame) = 0;
};

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // Attaches the receiver of the screen frames; an error description on failure.
  virtual std::optional<std::string> addStreamOutput(std::shared_ptr<FrameReceiver> receiver) = 0;
  // Starts capturing; `done` is called once, on any thread, with nothing on
  // success or the error's description.
  virtual void startCapture(std::function<void(std::optional<std::string> error)> done) = 0;
  // Stops the stream and returns at once, never waiting for the receiver: no
  // frame is handed over after this returns, but one that the receiver is
  // working on at that moment may still finish. A stream released without a
  // stop stops too.
  virtual void stopCapture() = 0;
};

// The service outlives the streams it made.
class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // Asks for the displays and windows that may be captured; `done` is called
  // once, on any thread, with the content or nothing (no permission, no display
  // server).
  virtual void getShareableContent(std::function<void(std::optional<ShareableContent>)> done) = 0;
  virtual std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                                    const StreamConfiguration& configuration) = 0;
  // Takes one picture of the filter's display, as configured (size, source
  // rectangle, pointer shown or not); `done` is called once, on a thread of
  // the backend's choosing (the X11 backend: the calling thread, before this
  // returns), with the image or nothing.
  virtual void captureImage(const ContentFilter& filter, const StreamConfiguration& configuration,
                            std::function<void(std::optional<Image>)> done) = 0;
  // Whether the filter's display can still be captured: false once the
  // display server has gone away, when every later picture would fail. A
  // filter that says no is of no further use; ask for the content again. Asks
  // the display server, so call it when a capture is about to begin, not for
  // every picture.
  virtual bool canCapture(const ContentFilter& filter) = 0;
};

// The backend's screen capture (defined once per backend).
std::unique_ptr<ScreenCapture> makeScreenCapture();

}  // namespace orvane::platform
