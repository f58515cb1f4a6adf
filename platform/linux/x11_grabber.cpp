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

PixelRect rootRect(Display* display) {
  return {0, 0, DisplayWidth(display, DefaultScreen(display)),
          DisplayHeight(display, DefaultScreen(display))};
}

std::vector<PixelRect> monitors(Display* display) {
  auto rects = x11::monitors(XGetXCBConnection(display), DefaultRootWindow(display));
  if (rects.empty()) rects.push_back(rootRect(display));  // a broken connection
  return rects;
}

std::vector<Monitor> namedMonitors(Display* display) {
  xcb_connection_t* connection = XGetXCBConnection(display);
  auto list =
      takeNamedMonitors(connection, requestMonitors(connection, DefaultRootWindow(display)));
  if (list.empty()) list.push_back({rootRect(display), XCB_ATOM_NONE});  // a broken connection
  return list;
}

Grabber::Grabber(Display* display, bool sharedMemory)
    : display_(display), root_(DefaultRootWindow(display)) {
  useShm_ = sharedMemory && XShmQueryExtension(display) == True;
}

Grabber::~Grabber() { releaseShmImage(); }

std::optional<std::string> Grabber::unsupportedReason() const {
  const int screen = DefaultScreen(display_);
  const int depth = DefaultDepth(display_, screen);
  if (depth != 24 && depth != 32)
    return "the display's depth of " + std::to_string(depth) + " bits is not supported";
  return std::nullopt;
}

void Grabber::releaseShmImage() {
  if (!shmImage_) return;
  XShmDetach(display_, &shmInfo_);
  XDestroyImage(shmImage_);  // frees the XImage, not the segment
  shmdt(shmInfo_.shmaddr);
  shmImage_ = nullptr;
}

bool Grabber::ensureShmImage(int width, int height) {
  if (shmImage_ && shmImage_->width == width && shmImage_->height == height) return true;
  releaseShmImage();
  const int screen = DefaultScreen(display_);
  shmImage_ = XShmCreateImage(display_, DefaultVisual(display_, screen),
                              DefaultDepth(display_, screen), ZPixmap, nullptr, &shmInfo_,
                              static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!shmImage_) return false;
  const size_t bytes = static_cast<size_t>(shmImage_->bytes_per_line) * static_cast<size_t>(height);
  shmInfo_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shmInfo_.shmid < 0) {
    XDestroyImage(shmImage_);
    shmImage_ = nullptr;
    return false;
  }
  shmInfo_.shmaddr = shmImage_->data = static_cast<char*>(shmat(shmInfo_.shmid, nullptr, 0));
  shmInfo_.readOnly = False;
  bool attached = shmInfo_.shmaddr != reinterpret_cast<char*>(-1);
  if (attached) {
    ErrorTrap trap(display_);
    XShmAttach(display_, &shmInfo_);
    attached = !trap.failed();  // syncs: the server holds the segment now
  }
  // Marked for removal at once: it goes away with its last user, so nothing
  // is left behind, even if this process is killed.
  shmctl(shmInfo_.shmid, IPC_RMID, nullptr);
  if (!attached) {
    if (shmInfo_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shmInfo_.shmaddr);
    shmImage_->data = nullptr;
    XDestroyImage(shmImage_);
    shmImage_ = nullptr;
    useShm_ = false;  // e.g. a server on another machine
    return false;
  }
  return true;
}

bool Grabber::grab(const PixelRect& area, const PixelRect& clip, Frame& frame) {
  if (area.empty()) return false;
  const PixelRect visible = area.intersect(clip).intersect(rootRect(display_));
  const size_t stride = static_cast<size_t>(area.width) * 4;

  XImage* image = nullptr;
  bool ownImage = false;
  if (!visible.empty()) {
    if (useShm_ && ensureShmImage(visible.width, visible.height)) {
      ErrorTrap trap(display_);
      // One round trip: the reply has come (or its error) when the call returns.
      if (XShmGetImage(display_, root_, shmImage_, visible.x, visible.y, AllPlanes) &&
          !trap.failedSoFar()) {
        image = shmImage_;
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

  if (image && visible == area && !ownImage) {
    // The common case: the whole area is on the display, and the shared image
    // is the frame; no copy.
    frame = {area.width, area.height, static_cast<size_t>(image->bytes_per_line),
             reinterpret_cast<const uint8_t*>(image->data)};
    return true;
  }
  canvas_.assign(stride * static_cast<size_t>(area.height), 0);
  if (image) {
    for (int row = 0; row < visible.height; ++row) {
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

void Grabber::drawCursor(const PixelRect& area, Frame& frame) {
  XFixesCursorImage* cursor = XFixesGetCursorImage(display_);
  if (!cursor) return;
  // The frame may be the shared image itself; it is ours until the next grab.
  auto* pixels = const_cast<uint8_t*>(frame.pixels);
  const int left = cursor->x - cursor->xhot - area.x, top = cursor->y - cursor->yhot - area.y;
  for (int cy = 0; cy < cursor->height; ++cy) {
    const int y = top + cy;
    if (y < 0 || y >= frame.height) continue;
    for (int cx = 0; cx < cursor->width; ++cx) {
      const int x = left + cx;
      if (x < 0 || x >= frame.width) continue;
      // Premultiplied ARGB, one pixel in each long.
      const auto argb = static_cast<uint32_t>(cursor->pixels[cy * cursor->width + cx]);
      const uint32_t alpha = argb >> 24;
      if (alpha == 0) continue;
      uint8_t* p = pixels + static_cast<size_t>(y) * frame.bytesPerRow + static_cast<size_t>(x) * 4;
      const uint32_t keep = 255 - alpha;
      p[0] = static_cast<uint8_t>((argb & 0xff) + (p[0] * keep + 127) / 255);
      p[1] = static_cast<uint8_t>(((argb >> 8) & 0xff) + (p[1] * keep + 127) / 255);
      p[2] = static_cast<uint8_t>(((argb >> 16) & 0xff) + (p[2] * keep + 127) / 255);
    }
  }
  XFree(cursor);
}

void Grabber::leaveOut(Window topLevel, const PixelRect& area, Frame& frame) {
  ErrorTrap trap(display_);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, topLevel, &attributes) || attributes.map_state != IsViewable)
    return;
  const int border = attributes.border_width;
  const PixelRect hole = PixelRect{attributes.x, attributes.y, attributes.width + 2 * border,
                                   attributes.height + 2 * border}
                             .intersect(area);
  if (hole.empty()) return;
  auto* pixels = const_cast<uint8_t*>(frame.pixels);
  auto at = [&](int rootX, int rootY) {
    return pixels + static_cast<size_t>(rootY - area.y) * frame.bytesPerRow +
           static_cast<size_t>(rootX - area.x) * 4;
  };
  for (int y = hole.y; y < hole.y + hole.height; ++y)
    std::memset(at(hole.x, y), 0, static_cast<size_t>(hole.width) * 4);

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
    const PixelRect inside{a.x + a.border_width, a.y + a.border_width, a.width, a.height};
    const PixelRect part = inside.intersect(hole);
    if (part.empty()) continue;
    XImage* image = XGetImage(display_, children[i], part.x - inside.x, part.y - inside.y,
                              static_cast<unsigned>(part.width), static_cast<unsigned>(part.height),
                              AllPlanes, ZPixmap);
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
  if (children) XFree(children);
  trap.failed();
}

}  // namespace orvane::platform::x11
