/*
 * Captures pixels of an X display's root window into a Frame of 32-bit pixels, through MIT-SHM
 * when possible and XGetImage otherwise. A Grabber holds two shared segments. whole_ becomes the
 * frame itself when the whole area is on screen, and, when the server offers shared pixmaps, it is
 * also the target of server-side copies. scratch_ is a one-row buffer that only grows, used for
 * partial refreshes. grab() produces the frame; grabPart, grabParts, copyDamage, drawCursor and
 * leaveOut write into that same buffer, which stays valid until the next grab(). A failed attach
 * turns shared memory off for the rest of the Grabber's life.
 */
#include "x11_grabber.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "x11_display.h"

namespace orvane::platform::x11 {

// The default screen's full size at the origin. It clips every grab and stands in for the monitor
// list when that comes back empty.
PixelRect rootRect(Display* display) {
  return {0, 0, DisplayWidth(display, DefaultScreen(display)),
          DisplayHeight(display, DefaultScreen(display))};
}

std::vector<PixelRect> monitors(Display* display) {
  auto rects = x11::monitors(XGetXCBConnection(display), DefaultRootWindow(display));
  if (rects.empty()) rects.push_back(rootRect(display));  // a broken connection
  return rects;
}

// Never empty: the fallback entry has no name atom.
std::vector<Monitor> namedMonitors(Display* display) {
  xcb_connection_t* connection = XGetXCBConnection(display);
  auto list =
      takeNamedMonitors(connection, requestMonitors(connection, DefaultRootWindow(display)));
  if (list.empty()) list.push_back({rootRect(display), XCB_ATOM_NONE});  // a broken connection
  return list;
}

// Sends nothing when XFixes is absent. On false the cookie is left untouched and must not be
// passed to take().
bool CursorImage::request(Display* display, xcb_xfixes_get_cursor_image_cookie_t& cookie) {
  xcb_connection_t* connection = XGetXCBConnection(display);
  const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
  if (!fixes || !fixes->present) return false;
  cookie = xcb_xfixes_get_cursor_image(connection);
  return true;
}

std::optional<CursorImage> CursorImage::take(Display* display,
                                             xcb_xfixes_get_cursor_image_cookie_t cookie) {
  xcb_xfixes_get_cursor_image_reply_t* reply =
      xcb_xfixes_get_cursor_image_reply(XGetXCBConnection(display), cookie, nullptr);
  if (!reply) return std::nullopt;
  // For example, a 32x32 cursor needs 1024 words after the fixed part, so a reply whose length is
  // 1000 is dropped by the check below.
  CursorImage image(reply);
  // The image follows the reply's fixed part, `length` words of it: a reply
  // shorter than its size says is not drawn from.
  if (uint64_t{reply->width} * reply->height > reply->length) return std::nullopt;
  return image;
}

// Places the image so that its hotspot sits on the pointer: a pointer at (100,50) with hotspot
// (4,2) gives a top-left of (96,48).
PixelRect CursorImage::rect() const {
  return {reply_->x - reply_->xhot, reply_->y - reply_->yhot, reply_->width, reply_->height};
}

const uint32_t* CursorImage::pixels() const {
  return xcb_xfixes_get_cursor_image_cursor_image(reply_.get());
}

Grabber::Grabber(Display* display, bool sharedMemory)
    : display_(display), root_(DefaultRootWindow(display)) {
  // The server answers a client's XFixes requests (the pointer's image, over
  // XCB) only once it has said which version it speaks, which libXfixes does
  // on a connection's first use of it.
  int fixesEvent, fixesError;
  XFixesQueryExtension(display, &fixesEvent, &fixesError);
  // Shared memory is used only when it is asked for and the server has the extension.
  useShm_ = sharedMemory && XShmQueryExtension(display) == True;
  int major = 0, minor = 0;
  Bool pixmaps = False;
  // Shared pixmaps also need the server to offer them in ZPixmap, the layout of the shared image.
  // Only then can grabParts and copyDamage copy server-side into whole_.
  shmPixmaps_ = useShm_ && XShmQueryVersion(display, &major, &minor, &pixmaps) && pixmaps &&
                XShmPixmapFormat(display) == ZPixmap;
}

// copyGc_ was made through Xlib and clipGc_ through XCB, so each is freed through its own library.
Grabber::~Grabber() {
  release(whole_);
  release(scratch_);
  if (copyGc_) XFreeGC(display_, copyGc_);
  if (clipGc_) xcb_free_gc(XGetXCBConnection(display_), clipGc_);
}

// Only 24- and 32-bit depths are accepted. Even then, grab() checks each image for 32 bits per
// pixel.
std::optional<std::string> Grabber::unsupportedReason() const {
  const int screen = DefaultScreen(display_);
  const int depth = DefaultDepth(display_, screen);
  if (depth != 24 && depth != 32)
    return "the display's depth of " + std::to_string(depth) + " bits is not supported";
  return std::nullopt;
}

// Does nothing for a segment that was never made. It frees the pixmap built on the segment,
// detaches the server, frees the XImage, then unmaps locally.
void Grabber::release(SharedImage& shared) {
  if (!shared.image) return;
  if (shared.pixmap != None) XFreePixmap(display_, shared.pixmap);
  shared.pixmap = None;
  XShmDetach(display_, &shared.info);
  XDestroyImage(shared.image);  // frees the XImage, not the segment
  shmdt(shared.info.shmaddr);
  shared.image = nullptr;
}

// A segment of the same size is reused; any other size is rebuilt. For 320x240 with 1280 bytes a
// row, 307200 bytes are asked for.
bool Grabber::ensureShared(SharedImage& shared, int width, int height) {
  if (shared.image && shared.image->width == width && shared.image->height == height) return true;
  release(shared);
  const int screen = DefaultScreen(display_);
  XShmSegmentInfo& info = shared.info;
  XImage* image = XShmCreateImage(display_, DefaultVisual(display_, screen),
                                  DefaultDepth(display_, screen), ZPixmap, nullptr, &info,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!image) return false;
  const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
  info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (info.shmid < 0) {
    XDestroyImage(image);
    return false;
  }
  info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  info.readOnly = False;
  // shmat reports failure as (char*)-1, not null.
  bool attached = info.shmaddr != reinterpret_cast<char*>(-1);
  if (attached) {
    ErrorTrap trap(display_);
    XShmAttach(display_, &info);
    attached = !trap.failed();  // syncs: the server holds the segment now
  }
  // Marked for removal at once: it goes away with its last user, so nothing
  // is left behind, even if this process is killed.
  shmctl(info.shmid, IPC_RMID, nullptr);
  // image->data is cleared before XDestroyImage, which would otherwise free the shared mapping as
  // if it were heap memory. Turning useShm_ off sends every later grab through XGetImage.
  if (!attached) {
    if (info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    useShm_ = false;  // e.g. a server on another machine
    return false;
  }
  shared.image = image;
  // Only whole_ gets a pixmap, as the target of XCopyArea. A failure disables shared pixmaps for
  // every later segment as well.
  if (shmPixmaps_ && &shared == &whole_) {
    ErrorTrap trap(display_);
    shared.pixmap =
        XShmCreatePixmap(display_, root_, image->data, &info, static_cast<unsigned>(width),
                         static_cast<unsigned>(height), static_cast<unsigned>(image->depth));
    if (trap.failed()) {
      shared.pixmap = None;
      shmPixmaps_ = false;
    }
  }
  return true;
}

// data may point anywhere inside the segment. For a part 100 pixels wide, rows are 400 bytes
// apart.
bool Grabber::shmGrab(const SharedImage& shared, char* data, const PixelRect& part) {
  // The request names the segment and an offset in it; the server writes
  // part.width pixels a row, packed, from there. A copy of the image's
  // header says where and how much.
  XImage header = *shared.image;
  header.width = part.width;
  header.height = part.height;
  header.bytes_per_line = part.width * 4;
  header.data = data;
  ErrorTrap trap(display_);
  return XShmGetImage(display_, root_, &header, part.x, part.y, AllPlanes) && !trap.failedSoFar();
}

// Returns false for an empty area, a failed read, or an image that is not 32 bits per pixel.
// Otherwise it returns true, with pixels outside the clip or the screen left black. Example: on a
// 320x240 screen, area (300,200,40,40) gives visible (300,200,20,40), so the canvas path is taken.
bool Grabber::grab(const PixelRect& area, const PixelRect& clip, Frame& frame) {
  if (area.empty()) return false;
  const PixelRect visible = area.intersect(clip).intersect(rootRect(display_));
  const size_t stride = static_cast<size_t>(area.width) * 4;

  XImage* image = nullptr;
  bool ownImage = false;
  if (!visible.empty()) {
    if (useShm_ && ensureShared(whole_, visible.width, visible.height)) {
      ErrorTrap trap(display_);
      // One round trip: the reply has come (or its error) when the call returns.
      if (XShmGetImage(display_, root_, whole_.image, visible.x, visible.y, AllPlanes) &&
          !trap.failedSoFar()) {
        image = whole_.image;
      }
    } else {
      ErrorTrap trap(display_);
      image = XGetImage(display_, root_, visible.x, visible.y, static_cast<unsigned>(visible.width),
                        static_cast<unsigned>(visible.height), AllPlanes, ZPixmap);
      if (trap.failedSoFar() && image) {
        XDestroyImage(image);
        image = nullptr;
      }
      ownImage = image != nullptr;
    }
    if (!image || image->bits_per_pixel != 32) {
      if (ownImage) XDestroyImage(image);
      return false;
    }
  }

  // Only the shared image can be handed out as is. An XGetImage result is destroyed below, so its
  // pixels must be copied first.
  if (image && visible == area && !ownImage) {
    // The common case: the whole area is on the display, and the shared image
    // is the frame; no copy.
    frame = {area.width, area.height, static_cast<size_t>(image->bytes_per_line),
             reinterpret_cast<const uint8_t*>(image->data)};
    return true;
  }
  // The zero fill makes clipped and off-screen pixels black. canvas_ is reused from one grab to
  // the next.
  canvas_.assign(stride * static_cast<size_t>(area.height), 0);
  if (image) {
    for (int row = 0; row < visible.height; ++row) {
      // In the example above, stride is 160, and row r of the image lands at offset r*160 of the
      // canvas.
      std::memcpy(
          &canvas_[static_cast<size_t>(visible.y - area.y + row) * stride +
                   static_cast<size_t>(visible.x - area.x) * 4],
          image->data + static_cast<size_t>(row) * static_cast<size_t>(image->bytes_per_line),
          static_cast<size_t>(visible.width) * 4);
    }
  }
  if (ownImage) XDestroyImage(image);
  frame = {area.width, area.height, stride, canvas_.data()};
  return true;
}

// Refreshes one rectangle of a frame that grab() made over `area`. part is not clipped here, so it
// has to lie inside area and on the screen; an empty part counts as done.
bool Grabber::grabPart(const PixelRect& part, const PixelRect& area, Frame& frame) {
  if (part.empty()) return true;
  auto* pixels = const_cast<uint8_t*>(frame.pixels);  // ours until the next grab()
  uint8_t* at = pixels + static_cast<size_t>(part.y - area.y) * frame.bytesPerRow +
                static_cast<size_t>(part.x - area.x) * 4;
  const size_t rowBytes = static_cast<size_t>(part.width) * 4;
  const auto copyRows = [&](const char* from, size_t fromStride) {
    for (int row = 0; row < part.height; ++row) {
      std::memcpy(at + static_cast<size_t>(row) * frame.bytesPerRow,
                  from + static_cast<size_t>(row) * fromStride, rowBytes);
    }
  };
  if (useShm_) {
    const bool inPlace =
        whole_.image && frame.pixels == reinterpret_cast<uint8_t*>(whole_.image->data);
    // A part spanning the frame's full width has contiguous rows, so the server can write them
    // straight into the frame.
    if (inPlace && rowBytes == frame.bytesPerRow) {
      // Whole rows of the frame: the server writes them where they belong.
      return shmGrab(whole_, reinterpret_cast<char*>(at), part);
    }
    // Elsewhere first, then row by row into place. The scratch image only
    // grows, so a stream settles on one segment.
    const int have = scratch_.image ? scratch_.image->width : 0;
    // scratch_ is one row of `need` pixels. With room for 1000, a need of 1500 grows it to 2000,
    // and a need of 800 reuses it.
    const int need = part.width * part.height;
    if (need > have && !ensureShared(scratch_, std::max(need, have * 2), 1)) {
      // ensureShared may have just turned shared memory off. In that case the call is retried
      // through XGetImage.
      if (!useShm_) return grabPart(part, area, frame);  // shared memory failed for good
      return false;
    }
    if (!shmGrab(scratch_, scratch_.image->data, part)) return false;
    copyRows(scratch_.image->data, rowBytes);
    return true;
  }
  ErrorTrap trap(display_);
  XImage* image = XGetImage(display_, root_, part.x, part.y, static_cast<unsigned>(part.width),
                            static_cast<unsigned>(part.height), AllPlanes, ZPixmap);
  const bool good = image && !trap.failedSoFar() && image->bits_per_pixel == 32;
  if (good) copyRows(image->data, static_cast<size_t>(image->bytes_per_line));
  if (image) XDestroyImage(image);
  return good;
}

// When the frame is whole_'s image with a shared pixmap, every part is copied server-side and all
// are checked with one sync. Otherwise each part is fetched on its own, stopping at the first
// failure.
bool Grabber::grabParts(std::span<const PixelRect> parts, const PixelRect& area, Frame& frame) {
  if (!copiesInPlace(area, frame)) {
    for (const PixelRect& part : parts) {
      if (!grabPart(part, area, frame)) return false;
    }
    return true;
  }
  if (!copyGc_) {
    // What shows on the screen, children included, and no exposure events
    // for what does not.
    XGCValues values{};
    values.subwindow_mode = IncludeInferiors;
    values.graphics_exposures = False;
    copyGc_ = XCreateGC(display_, root_, GCSubwindowMode | GCGraphicsExposures, &values);
  }
  ErrorTrap trap(display_);
  for (const PixelRect& part : parts) {
    if (part.empty()) continue;
    XCopyArea(display_, root_, whole_.pixmap, copyGc_, part.x, part.y,
              static_cast<unsigned>(part.width), static_cast<unsigned>(part.height),
              part.x - area.x, part.y - area.y);
  }
  return !trap.failed();  // syncs: the pixels are in place
}

// Holds only when the last grab() took the no-copy path at the current size, so that the pixmap
// and the frame share memory.
bool Grabber::copiesInPlace(const PixelRect& area, const Frame& frame) const {
  return whole_.pixmap != None && frame.pixels == reinterpret_cast<uint8_t*>(whole_.image->data) &&
         whole_.image->width == area.width && whole_.image->height == area.height;
}

// Copies only the damaged region within `visible` into whole_'s pixmap. It returns an unchecked
// cookie, leaving the wait to the caller. The 0 in values turns graphics exposures off.
xcb_void_cookie_t Grabber::copyDamage(XserverRegion region, const PixelRect& visible,
                                      const PixelRect& area) {
  xcb_connection_t* connection = XGetXCBConnection(display_);
  if (!clipGc_) {
    // What shows on the screen, children included, and no exposure events
    // for what does not.
    clipGc_ = xcb_generate_id(connection);
    const uint32_t values[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
    xcb_create_gc(connection, clipGc_, static_cast<xcb_drawable_t>(root_),
                  XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, values);
  }
  // The clip is in the frame's coordinates, the region in the root window's.
  xcb_xfixes_set_gc_clip_region(connection, clipGc_, static_cast<xcb_xfixes_region_t>(region),
                                static_cast<int16_t>(-area.x), static_cast<int16_t>(-area.y));
  return xcb_copy_area_checked(
      connection, static_cast<xcb_drawable_t>(root_), static_cast<xcb_drawable_t>(whole_.pixmap),
      clipGc_, static_cast<int16_t>(visible.x), static_cast<int16_t>(visible.y),
      static_cast<int16_t>(visible.x - area.x), static_cast<int16_t>(visible.y - area.y),
      static_cast<uint16_t>(visible.width), static_cast<uint16_t>(visible.height));
}

void Grabber::drawCursor(const PixelRect& area, Frame& frame) {
  // Nothing is drawn when no cursor image comes back.
  if (auto cursor = CursorImage::fetch(display_)) drawCursor(*cursor, area, frame);
}

// Blends premultiplied ARGB as src + dst*(255-alpha)/255, rounded. For alpha 128, a source channel
// of 100 and a destination of 200: (200*127+127)/255 = 100, giving 200. The fourth byte of each
// pixel is left as it was.
void Grabber::drawCursor(const CursorImage& cursor, const PixelRect& area, Frame& frame) {
  // The frame may be the shared image itself; it is ours until the next grab.
  auto* pixels = const_cast<uint8_t*>(frame.pixels);
  const PixelRect at = cursor.rect();
  const int left = at.x - area.x, top = at.y - area.y;
  const uint32_t* image = cursor.pixels();
  for (int cy = 0; cy < at.height; ++cy) {
    const int y = top + cy;
    // Cursor pixels that fall outside the frame are skipped, so a cursor at the screen's edge is
    // cut off.
    if (y < 0 || y >= frame.height) continue;
    for (int cx = 0; cx < at.width; ++cx) {
      const int x = left + cx;
      if (x < 0 || x >= frame.width) continue;
      // Premultiplied ARGB.
      const uint32_t argb = image[cy * at.width + cx];
      const uint32_t alpha = argb >> 24;
      if (alpha == 0) continue;
      uint8_t* p = pixels + static_cast<size_t>(y) * frame.bytesPerRow + static_cast<size_t>(x) * 4;
      const uint32_t keep = 255 - alpha;
      p[0] = static_cast<uint8_t>((argb & 0xff) + (p[0] * keep + 127) / 255);
      p[1] = static_cast<uint8_t>(((argb >> 8) & 0xff) + (p[1] * keep + 127) / 255);
      p[2] = static_cast<uint8_t>(((argb >> 16) & 0xff) + (p[2] * keep + 127) / 255);
    }
  }
}

// Gives the outer rectangle, borders included, in root coordinates for a child of the root. It is
// empty when the window is not viewable or has gone; the trap absorbs the error in that case.
PixelRect Grabber::shownRect(Window topLevel) {
  ErrorTrap trap(display_);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, topLevel, &attributes) || attributes.map_state != IsViewable)
    return {};
  const int border = attributes.border_width;
  return {attributes.x, attributes.y, attributes.width + 2 * border,
          attributes.height + 2 * border};
}

// Blanks the parts of the frame that topLevel covers. It then repaints them from every other
// viewable top-level window, so whatever those show there replaces the black. Spots that no other
// window covers stay black.
void Grabber::leaveOut(Window topLevel, const PixelRect& shown, const PixelRect& area, Frame& frame,
                       std::span<const PixelRect> parts) {
  const PixelRect hole = shown.intersect(area);
  if (hole.empty()) return;
  std::vector<PixelRect> holes;
  for (const PixelRect& part : parts) {
    const PixelRect h = hole.intersect(part);
    if (!h.empty()) holes.push_back(h);
  }
  if (holes.empty()) return;
  auto* pixels = const_cast<uint8_t*>(frame.pixels);
  auto at = [&](int rootX, int rootY) {
    return pixels + static_cast<size_t>(rootY - area.y) * frame.bytesPerRow +
           static_cast<size_t>(rootX - area.x) * 4;
  };
  for (const PixelRect& h : holes) {
    for (int y = h.y; y < h.y + h.height; ++y)
      std::memset(at(h.x, y), 0, static_cast<size_t>(h.width) * 4);
  }

  ErrorTrap trap(display_);
  Window rootReturn, parent;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, root_, &rootReturn, &parent, &children, &count)) return;
  // Bottom to top, so that what is higher covers what is lower.
  for (unsigned i = 0; i < count; ++i) {
    if (children[i] == topLevel) continue;
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable ||
        a.c_class != InputOutput) {
      continue;
    }
    // The content area, without the border, in root coordinates. XGetImage reads relative to this
    // corner: a child at (50,60) with a 2-pixel border starts at (52,62).
    const PixelRect inside{a.x + a.border_width, a.y + a.border_width, a.width, a.height};
    for (const PixelRect& h : holes) {
      const PixelRect part = inside.intersect(h);
      if (part.empty()) continue;
      XImage* image = XGetImage(display_, children[i], part.x - inside.x, part.y - inside.y,
                                static_cast<unsigned>(part.width),
                                static_cast<unsigned>(part.height), AllPlanes, ZPixmap);
      if (!image) continue;
      if (image->bits_per_pixel == 32) {
        for (int row = 0; row < part.height; ++row) {
          std::memcpy(
              at(part.x, part.y + row),
              image->data + static_cast<size_t>(row) * static_cast<size_t>(image->bytes_per_line),
              static_cast<size_t>(part.width) * 4);
        }
      }
      XDestroyImage(image);
    }
  }
  if (children) XFree(children);
  // The sync absorbs errors from children that vanished during the walk. A vanished window only
  // leaves its spot black.
  trap.failed();
}

}  // namespace orvane::platform::x11
