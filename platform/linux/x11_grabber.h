#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xfixes.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/screen_capture.h"
#include "x11_shared.h"

namespace orvane::platform::x11 {

// The pointer's image and where it is, as XFixes gives them. Asked for with
// request() and taken with take(), so that the request can travel with others
// in one round trip.
class CursorImage {
 public:
  // False, with nothing sent, when the server has no XFixes: XCB closes a
  // connection that uses an extension the server lacks.
  static bool request(Display* display, xcb_xfixes_get_cursor_image_cookie_t& cookie);
  // Nothing when the server gave no image (no pointer, or the connection lost).
  static std::optional<CursorImage> take(Display* display,
                                         xcb_xfixes_get_cursor_image_cookie_t cookie);
  static std::optional<CursorImage> fetch(Display* display) {
    xcb_xfixes_get_cursor_image_cookie_t cookie{};
    if (!request(display, cookie)) return std::nullopt;
    return take(display, cookie);
  }

  // Where the image lies on the root window (hot spot accounted for).
  PixelRect rect() const;
  // Changes whenever the pointer takes another image.
  uint32_t serial() const { return reply_->cursor_serial; }
  // Premultiplied ARGB, row by row.
  const uint32_t* pixels() const;

 private:
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  explicit CursorImage(xcb_xfixes_get_cursor_image_reply_t* reply) : reply_(reply) {}
  std::unique_ptr<xcb_xfixes_get_cursor_image_reply_t, Free> reply_;
};

// Takes pictures of parts of the root window into 32-bit blue-green-red-x
// pixels: by MIT-SHM where the server offers it (the server writes straight
// into memory we share with it), else by plain XGetImage. One grabber belongs
// to the thread of its display connection.
class Grabber {
 public:
  // `sharedMemory`: grab through MIT-SHM when the server offers it.
  explicit Grabber(Display* display, bool sharedMemory = true);
  ~Grabber();
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  // False (with a reason) when the screen's pixels are not 32-bit.
  std::optional<std::string> unsupportedReason() const;
  bool usesSharedMemory() const { return useShm_; }

  // Grabs `area` (root coordinates). Pixels outside `clip` are black. The
  // frame stays valid until the next grab; false when the grab failed.
  bool grab(const PixelRect& area, const PixelRect& clip, Frame& frame);

  // Grabs `part` (root coordinates, all of it on the screen) into the last
  // frame that grab() gave for `area`, where it lies in it. Another grab()
  // may give another frame. False when the grab failed.
  bool grabPart(const PixelRect& part, const PixelRect& area, Frame& frame);
  // The same for several parts. Where the server can draw into the shared
  // frame itself, it copies them into place: one round trip, no copy here.
  bool grabParts(std::span<const PixelRect> parts, const PixelRect& area, Frame& frame);

  // Whether copyDamage() can bring `frame`, the last frame that grab() gave
  // for `area`, up to date: the server can draw into it.
  bool copiesInPlace(const PixelRect& area, const Frame& frame) const;
  // Has the server copy what `region` (root coordinates) covers of `visible`
  // into that frame, where it lies in it, and nothing else. Sent, not waited
  // for: the pixels are in place once a reply to a later request has come,
  // and the cookie then tells whether the copy failed without a round trip.
  xcb_void_cookie_t copyDamage(XserverRegion region, const PixelRect& visible,
                               const PixelRect& area);

  // Draws the pointer's image into the last frame (area as given to grab).
  void drawCursor(const PixelRect& area, Frame& frame);
  // The same with an image already fetched.
  static void drawCursor(const CursorImage& cursor, const PixelRect& area, Frame& frame);

  // Where `topLevel` shows on the screen, its border included; empty when it
  // is not viewable.
  PixelRect shownRect(Window topLevel);

  // Paints the parts of the last frame that lie in `parts` and under
  // `topLevel` (shown at `shown`) with what the other top-level windows show
  // there, as if `topLevel` were not on screen. Needs the windows redirected
  // by XComposite, so that covered windows keep their contents.
  void leaveOut(Window topLevel, const PixelRect& shown, const PixelRect& area, Frame& frame,
                std::span<const PixelRect> parts);

 private:
  struct SharedImage {
    XImage* image = nullptr;
    XShmSegmentInfo info{};
    Pixmap pixmap = None;  // over the same memory, when the server offers such pixmaps
  };
  bool ensureShared(SharedImage& shared, int width, int height);
  void release(SharedImage& shared);
  // Grabs `part` into the shared memory of `shared` at `data` (rows of
  // part.width pixels, packed).
  bool shmGrab(const SharedImage& shared, char* data, const PixelRect& part);

  Display* display_;
  Window root_;
  bool useShm_ = false;
  bool shmPixmaps_ = false;
  GC copyGc_ = nullptr;
  xcb_gcontext_t clipGc_ = 0;    // copyDamage's: its clip is the damage
  SharedImage whole_;            // whole grabs
  SharedImage scratch_;          // parts that do not land in place
  std::vector<uint8_t> canvas_;  // used when the frame is not the grabbed image itself
};

// The root window's size.
PixelRect rootRect(Display* display);

// The displays of an Xlib connection, as monitors() in x11_shared.h lists them.
std::vector<PixelRect> monitors(Display* display);
// The same with their names.
std::vector<Monitor> namedMonitors(Display* display);

}  // namespace orvane::platform::x11
