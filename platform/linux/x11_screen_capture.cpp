// Screen capture over X11: the RandR monitors as displays, the top-level
// windows as windows, and a stream that grabs the display on the service's
// "capture" thread and a connection of its own whenever XDamage says the
// screen changed (at most once per frame interval), following the display
// when RandR reports that it changed size.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XI2.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <variant>

#include "platform/screen_capture.h"
#include "runtime/serial_queue.h"
#include "x11_display.h"
#include "x11_grabber.h"

namespace orvane::platform {
namespace {

using Clock = std::chrono::steady_clock;
using x11::PixelRect;

constexpr int64_t kMaxFramePixels = int64_t{1} << 25;

// A display as listed: the RandR monitor's name (none for the whole root
// window), by which a stream finds it again, wherever it lies by then.
struct X11DisplayHandle final : DisplayHandle {
  explicit X11DisplayHandle(xcb_atom_t monitor) : monitor(monitor) {}
  xcb_atom_t monitor;
};

struct X11WindowHandle final : WindowHandle {
  explicit X11WindowHandle(Window window) : window(window) {}
  Window window;
};

WindowInfo windowInfo(Window window) {
  return {static_cast<uint32_t>(window), std::make_shared<X11WindowHandle>(window)};
}

std::vector<DisplayInfo> listDisplays(Display* d) {
  std::vector<DisplayInfo> displays;
  for (const x11::Monitor& monitor : x11::namedMonitors(d)) {
    const PixelRect& m = monitor.rect;
    displays.push_back({uint32_t(displays.size() + 1), m.width, m.height,
                        Rect{double(m.x), double(m.y), double(m.width), double(m.height)},
                        std::make_shared<X11DisplayHandle>(monitor.name)});
  }
  return displays;
}

// The top-level windows and, for a window manager's frames, the client windows
// inside them: the host knows its own window by its client's number.
std::vector<WindowInfo> listWindows(Display* d) {
  std::vector<WindowInfo> windows;
  x11::ErrorTrap trap(d);
  Window root, parent;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      windows.push_back(windowInfo(children[i]));
      Window* inner = nullptr;
      unsigned innerCount = 0;
      if (XQueryTree(d, children[i], &root, &parent, &inner, &innerCount)) {
        for (unsigned k = 0; k < innerCount; ++k) windows.push_back(windowInfo(inner[k]));
        if (inner) XFree(inner);
      }
    }
    if (children) XFree(children);
  }
  trap.failed();
  return windows;
}

// The child of the root window that holds `window` (itself when it is one).
std::optional<Window> topLevelOf(Display* d, Window window) {
  x11::ErrorTrap trap(d);
  const Window rootWindow = DefaultRootWindow(d);
  for (int depth = 0; depth < 64 && window != None; ++depth) {
    Window root, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, window, &root, &parent, &children, &count)) return std::nullopt;
    if (children) XFree(children);
    if (parent == rootWindow) return window;
    window = parent;
  }
  return std::nullopt;
}

// The part of the root window that a configuration asks for: the source
// rectangle (or the whole display) placed on `display`, sized as the
// configured frame (X11 positions are pixels, one to a point). The error's
// description when it cannot be captured.
std::variant<PixelRect, std::string> captureArea(const PixelRect& display,
                                                 const StreamConfiguration& configuration) {
  // X11 sizes are 16-bit; and a frame is held whole in memory, black where it
  // lies off the display, so it is kept to 2^25 pixels (128 MiB), more than
  // an 8K display has.
  if (configuration.width <= 0 || configuration.height <= 0 || configuration.width > 32767 ||
      configuration.height > 32767 ||
      configuration.width * configuration.height > kMaxFramePixels) {
    return "cannot capture a frame of " + std::to_string(configuration.width) + " x " +
           std::to_string(configuration.height) + " pixels";
  }
  PixelRect area{display.x, display.y, int(configuration.width), int(configuration.height)};
  if (const auto& source = configuration.sourceRect) {
    // A rectangle of negative size stands for the same area as its mirror.
    const double x = source->width < 0 ? source->x + source->width : source->x;
    const double y = source->height < 0 ? source->y + source->height : source->y;
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6) {
      return "the source rectangle lies outside any display";
    }
    area.x += int(std::floor(x));
    area.y += int(std::floor(y));
  }
  return area;
}

PixelRect displayArea(const ContentFilter& filter) {
  const Rect& frame = filter.display.frame;
  return {int(frame.x), int(frame.y), int(frame.width), int(frame.height)};
}

std::variant<PixelRect, std::string> captureArea(const ContentFilter& filter,
                                                 const StreamConfiguration& configuration) {
  return captureArea(displayArea(filter), configuration);
}

// Where the filter's display lies now: the monitor it was listed as, or the
// main display once that monitor has gone (a screen resized under a single
// monitor can leave RandR with none, and the root window is then the display).
PixelRect locateDisplay(Display* d, const ContentFilter& filter) {
  const auto* handle = dynamic_cast<const X11DisplayHandle*>(filter.display.handle.get());
  if (!handle) return displayArea(filter);
  const auto monitors = x11::namedMonitors(d);
  for (const auto& monitor : monitors) {
    if (monitor.name == handle->monitor) return monitor.rect;
  }
  return monitors.front().rect;
}

// What one capture loop shares with the stream object that started it.
struct StreamState {
  ContentFilter filter;
  StreamConfiguration configuration;
  std::shared_ptr<FrameReceiver> receiver;
  std::atomic<bool> stopped{false};
  int wakeFd = -1;

  ~StreamState() {
    if (wakeFd >= 0) close(wakeFd);
  }
  // Never waits for a frame being handed over: that one finishes on the
  // capture thread, and the loop ends after it.
  void stop() {
    stopped = true;
    uint64_t one = 1;
    (void)!write(wakeFd, &one, sizeof one);
  }
};

class CaptureLoop {
 public:
  explicit CaptureLoop(std::shared_ptr<StreamState> state) : state_(std::move(state)) {}

  // Sets the capture up; an error's description when it cannot run.
  std::optional<std::string> setUp() {
    x11::SetUpLock lock;
    display_.reset(x11::openDisplay());
    if (!display_) return "cannot open the display";
    Display* d = display_.get();
    grabber_.emplace(d);
    if (auto reason = grabber_->unsupportedReason()) return reason;

    const auto& configuration = state_->configuration;
    if (auto error = locate()) return error;
    interval_ =
        std::chrono::nanoseconds(1'000'000'000 / std::max(configuration.frameRateTimescale, 1));

    const Window root = DefaultRootWindow(d);
    int eventBase, errorBase;
    // The damage is taken into an XFixes region: a server may offer XDamage
    // without XFixes, and then every interval is grabbed whole.
    if (XDamageQueryExtension(d, &damageEvent_, &errorBase) &&
        XFixesQueryExtension(d, &eventBase, &errorBase)) {
      damage_ = XDamageCreate(d, root, XDamageReportNonEmpty);
      // What changed is taken out of the damage into this region, frame by
      // frame.
      damaged_ = XFixesCreateRegion(d, nullptr, 0);
    }
    if (XRRQueryExtension(d, &randrEvent_, &errorBase)) {
      // A new screen size, or monitors that came, went or moved.
      XRRSelectInput(d, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask);
      hasRandr_ = true;
    }
    if (configuration.showsCursor) {
      int opcode;
      if (XQueryExtension(d, "XInputExtension", &opcode, &eventBase, &errorBase)) {
        int major = 2, minor = 0;
        if (XIQueryVersion(d, &major, &minor) == Success) {
          // Pointer motion changes no window, so damage alone would leave the
          // pointer where it was in the last frame.
          unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
          XISetMask(bits, XI_RawMotion);
          XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
          XISelectEvents(d, root, &mask, 1);
        }
      }
      // A new pointer image changes no window either.
      if (XFixesQueryExtension(d, &eventBase, &errorBase)) {
        XFixesSelectCursorInput(d, root, XFixesDisplayCursorNotifyMask);
      }
    }
    for (const auto& excluded : state_->filter.excludedWindows) {
      const auto* handle = dynamic_cast<const X11WindowHandle*>(excluded.handle.get());
      const Window window = handle ? handle->window : Window(excluded.windowID);
      if (XCompositeQueryExtension(d, &eventBase, &errorBase)) {
        if (auto top = topLevelOf(d, window)) {
          // Redirected windows keep their own contents even where another
          // window covers them, which is what lets the excluded one be
          // painted over with what lies beneath it.
          XCompositeRedirectSubwindows(d, root, CompositeRedirectAutomatic);
          excluded_ = *top;
        }
      }
    }
    XSync(d, False);
    if (x11::displayLost(d)) return "the display connection was lost";
    return std::nullopt;
  }

  void run() {
    Display* d = display_.get();
    bool dirty = true;  // the first frame always comes
    auto next = Clock::now();
    while (!state_->stopped) {
      const auto now = Clock::now();
      if (now < next) {
        // No frame may come before `next`: sleep until then, waking only for
        // a stop, not for every change the screen reports in between.
        wait(false, next - now);
        continue;
      }
      // Damage is reported once when the damaged region stops being empty; it
      // is emptied only when a frame is taken, so a screen that changes all
      // the time costs one event a frame, not one per change.
      bool moved = false;
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        dirty = true;  // damage, pointer motion or a new screen layout
        if (event.type == damageEvent_ + XDamageNotify) damageReported_ = true;
        if (hasRandr_ && (event.type == randrEvent_ + RRScreenChangeNotify ||
                          event.type == randrEvent_ + RRNotify)) {
          XRRUpdateConfiguration(&event);  // keeps the connection's screen size current
          moved = true;
        }
      }
      if (x11::displayLost(d)) return;  // ends silently, as a stream that stops by itself
      if (moved) {
        locate();
        havePicture_ = false;  // the area may lie elsewhere now: the next frame is whole
      }
      if (!damage_) dirty = true;  // without XDamage, every interval

      if (dirty) {
        next = now + interval_;
        // When the host is behind, look again an interval later.
        if (state_->receiver->wantsFrame()) {
          // A grab that failed (the screen changing size under it, say) is
          // tried again an interval later.
          dirty = !captureOne();
        }
        continue;
      }
      XFlush(d);
      if (XPending(d) == 0) wait(true, std::nullopt);  // a still screen: until it changes
    }
  }

 private:
  // Finds where the display lies now and what part of it is captured: the
  // whole display at its current size, or the source rectangle on it.
  std::optional<std::string> locate() {
    displayArea_ = locateDisplay(display_.get(), state_->filter);
    if (!state_->configuration.sourceRect) {
      area_ = displayArea_;
      return std::nullopt;
    }
    auto area = captureArea(displayArea_, state_->configuration);
    if (auto* error = std::get_if<std::string>(&area)) return *error;
    area_ = std::get<PixelRect>(area);
    return std::nullopt;
  }

  // Waits for the stop descriptor, and for the X connection when `display`,
  // at most `timeout`.
  void wait(bool display, std::optional<Clock::duration> timeout) {
    pollfd fds[2] = {{state_->wakeFd, POLLIN, 0}, {ConnectionNumber(display_.get()), POLLIN, 0}};
    timespec limit{};
    if (timeout) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*timeout).count();
      limit = {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
    }
    ppoll(fds, display ? 2 : 1, timeout ? &limit : nullptr, nullptr);
  }

  // Beyond this many separate rectangles, damage is grabbed in fewer, larger
  // ones: each grab is a round trip.
  static constexpr size_t kMaxGrabs = 8;

  // What a frame after the first brought into the kept picture.
  enum class Update {
    failed,     // nothing could be taken: the next frame is whole
    parts,      // the rectangles given changed, and are in place
    complete,   // most of the area changed, and all of it is in place
    grabWhole,  // most of the area changed: grab it whole
  };

  // The pointer's image, asked for with a frame's other requests so that its
  // reply comes in the round trip they make anyway: after them, for the
  // server answers a request that comes before a long copy on its own, which
  // wakes the capture twice. Taken once; a frame that ends early leaves the
  // reply to be thrown away.
  class PendingCursor {
   public:
    PendingCursor(Display* display, bool wanted) : display_(display), wanted_(wanted) {}
    // Sends the request, once.
    void request() {
      if (wanted_ && !pending_) pending_ = x11::CursorImage::request(display_, cookie_);
      wanted_ = false;
    }
    ~PendingCursor() {
      if (pending_) xcb_discard_reply(XGetXCBConnection(display_), cookie_.sequence);
    }
    PendingCursor(const PendingCursor&) = delete;
    PendingCursor& operator=(const PendingCursor&) = delete;
    bool asked() const { return pending_; }
    std::optional<x11::CursorImage> take() {
      if (!pending_) return std::nullopt;
      pending_ = false;
      return x11::CursorImage::take(display_, cookie_);
    }

   private:
    Display* display_;
    xcb_xfixes_get_cursor_image_cookie_t cookie_{};
    bool wanted_;
    bool pending_ = false;
  };

  // Takes what XDamage reported changed since the last frame (moved into
  // `damaged_`) into the kept picture, limited to what of the area is on the
  // screen (`visible`). Where the server can draw into the picture, it copies
  // the damage itself, in the round trip that fetches the damaged region;
  // elsewhere the rectangles are grabbed, merged into at most kMaxGrabs.
  // `changed` gets the rectangles that changed (root coordinates), merged
  // likewise.
  Update takeDamage(const PixelRect& visible, std::vector<PixelRect>& changed,
                    PendingCursor& cursor) {
    xcb_connection_t* connection = XGetXCBConnection(display_.get());
    std::optional<xcb_void_cookie_t> copy;
    if (grabber_->copiesInPlace(area_, kept_))
      copy = grabber_->copyDamage(damaged_, visible, area_);
    const auto fetch = xcb_xfixes_fetch_region(connection, damaged_);
    cursor.request();
    std::unique_ptr<xcb_xfixes_fetch_region_reply_t, decltype(&std::free)> region(
        xcb_xfixes_fetch_region_reply(connection, fetch, nullptr), &std::free);
    if (copy) {
      // The region's reply came after the copy: no round trip to learn this.
      if (xcb_generic_error_t* error = xcb_request_check(connection, *copy)) {
        std::free(error);
        return Update::failed;
      }
    }
    if (!region) return Update::failed;

    std::vector<PixelRect>& rects = changed;
    rects.clear();
    const xcb_rectangle_t* list = xcb_xfixes_fetch_region_rectangles(region.get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(region.get());
    int64_t total = 0;
    for (int i = 0; i < count; ++i) {
      const PixelRect r =
          PixelRect{list[i].x, list[i].y, list[i].width, list[i].height}.intersect(visible);
      if (r.empty()) continue;  // off the area: costs nothing
      rects.push_back(r);
      total += int64_t(r.width) * r.height;
    }
    const Update most = copy ? Update::complete : Update::grabWhole;
    const int64_t whole = int64_t(area_.width) * area_.height;
    if (total * 2 > whole) return most;
    // The region comes in bands: rectangles side by side and above one
    // another. Merge the pair whose joint bounds waste the least until few
    // are left, and take the bounds of all when even that wastes much.
    const auto join = [](const PixelRect& a, const PixelRect& b) {
      const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
      const int x1 = std::max(a.x + a.width, b.x + b.width);
      const int y1 = std::max(a.y + a.height, b.y + b.height);
      return PixelRect{x0, y0, x1 - x0, y1 - y0};
    };
    const auto size = [](const PixelRect& r) { return int64_t(r.width) * r.height; };
    if (rects.size() > 64) {
      PixelRect all = rects.front();
      for (const auto& r : rects) all = join(all, r);
      rects.assign(1, all);
    }
    while (rects.size() > kMaxGrabs) {
      size_t bestA = 0, bestB = 1;
      int64_t bestWaste = INT64_MAX;
      for (size_t a = 0; a < rects.size(); ++a) {
        for (size_t b = a + 1; b < rects.size(); ++b) {
          const int64_t waste = size(join(rects[a], rects[b])) - size(rects[a]) - size(rects[b]);
          if (waste < bestWaste) bestWaste = waste, bestA = a, bestB = b;
        }
      }
      rects[bestA] = join(rects[bestA], rects[bestB]);
      rects.erase(rects.begin() + std::ptrdiff_t(bestB));
    }
    total = 0;
    for (const auto& r : rects) total += size(r);
    if (total * 2 > whole) return most;
    if (!copy && !grabber_->grabParts(rects, area_, kept_)) return Update::failed;
    return Update::parts;
  }

  // The pointer as it is now, in root coordinates; nothing without one.
  struct Pointer {
    PixelRect rect;
    uint32_t serial = 0;
  };

  // False when nothing could be grabbed. Frames after the first say what
  // changed: the damaged rectangles, brought into the picture kept from the
  // frame before, and where the pointer was and is now. Under the drawn
  // pointer the picture's own pixels are kept aside, so that moving it needs
  // no grab at all.
  bool captureOne() {
    Display* d = display_.get();
    const PixelRect visible = area_.intersect(displayArea_).intersect(x11::rootRect(d));
    // Taken out of the kept picture until this frame is complete: a grab that
    // fails leaves the next frame whole.
    const bool hadPicture = damage_ && havePicture_;
    havePicture_ = false;
    // Damage is reported when it stops being empty: without a report since
    // the last frame took it, there is none (the pointer alone moved), and
    // one still on its way is taken by the frame it brings.
    const bool damaged = hadPicture && damageReported_;
    if (damage_ && (damaged || !hadPicture)) {
      // Emptied before the copy or the grab: a change made during it is
      // reported again. Sent first, so that it leaves with the requests below
      // (Xlib hands its own to XCB before XCB sends any).
      XDamageSubtract(d, damage_, None, damaged ? damaged_ : None);
      damageReported_ = false;
    }
    PendingCursor cursor(d, state_->configuration.showsCursor);

    std::vector<PixelRect> grabbed;  // root coordinates
    Update update = Update::grabWhole;
    if (hadPicture) {
      restoreUnderPointer();
      update = damaged ? takeDamage(visible, grabbed, cursor) : Update::parts;
      if (update == Update::failed) return false;
    }
    const bool partial = update == Update::parts;
    cursor.request();  // unless the damage's requests took it along
    if (!partial) {
      if (update == Update::grabWhole && !grabber_->grab(area_, displayArea_, kept_)) return false;
      // Off the display the frame is black, under the excluded window too.
      grabbed.assign(1, visible);
    }
    pointerShown_.reset();

    if (excluded_ != None) {
      const PixelRect shown = grabber_->shownRect(excluded_);
      if (partial && !(shown == excludedShown_)) {
        // Moved, raised or hidden: where it was and where it is now show
        // something else, whether or not damage said so.
        std::vector<PixelRect> parts;
        for (const PixelRect& r : {excludedShown_, shown}) {
          if (const PixelRect part = r.intersect(visible); !part.empty()) parts.push_back(part);
        }
        if (!grabber_->grabParts(parts, area_, kept_)) return false;
        grabbed.insert(grabbed.end(), parts.begin(), parts.end());
      }
      if (partial) {
        // What lies under it is not on the screen, so damage never reports
        // its changes there: it is composed again whole, as a whole frame does.
        if (const PixelRect hole = shown.intersect(visible); !hole.empty()) grabbed.push_back(hole);
      }
      excludedShown_ = shown;
      grabber_->leaveOut(excluded_, shown, area_, kept_, grabbed);
    }

    changed_.clear();
    for (const auto& r : grabbed) changed_.push_back(inFrame(r));
    if (cursor.asked()) drawPointer(partial, cursor.take());

    havePicture_ = true;
    // Nothing of the area changed (damage or pointer motion elsewhere): the
    // host already has this picture.
    if (partial && changed_.empty()) return true;
    kept_.partial = partial;
    kept_.changed = changed_;
    if (!state_->stopped) state_->receiver->didOutputFrame(kept_);
    return true;
  }

  FrameArea inFrame(const PixelRect& root) const {
    return {root.x - area_.x, root.y - area_.y, root.width, root.height};
  }

  // Puts back what the pointer covered in the kept picture.
  void restoreUnderPointer() {
    if (!pointerShown_) return;
    const PixelRect& r = *pointerShown_;
    auto* pixels = const_cast<uint8_t*>(kept_.pixels);
    for (int row = 0; row < r.height; ++row) {
      std::memcpy(
          pixels + size_t(r.y - area_.y + row) * kept_.bytesPerRow + size_t(r.x - area_.x) * 4,
          underPointer_.data() + size_t(row) * size_t(r.width) * 4, size_t(r.width) * 4);
    }
  }

  // Draws the pointer into the kept picture, keeping aside what it covers.
  // Where it was and where it is count as changed when it moved or took
  // another image.
  void drawPointer(bool partial, const std::optional<x11::CursorImage>& cursor) {
    Pointer now;
    if (cursor) now = {cursor->rect(), cursor->serial()};
    const PixelRect drawn = now.rect.intersect(area_);
    if (partial && !(now.rect == lastPointer_.rect && now.serial == lastPointer_.serial)) {
      for (const PixelRect& r : {lastPointer_.rect.intersect(area_), drawn}) {
        if (!r.empty()) changed_.push_back(inFrame(r));
      }
    }
    lastPointer_ = now;
    if (!cursor || drawn.empty()) return;
    underPointer_.resize(size_t(drawn.width) * size_t(drawn.height) * 4);
    for (int row = 0; row < drawn.height; ++row) {
      std::memcpy(underPointer_.data() + size_t(row) * size_t(drawn.width) * 4,
                  kept_.pixels + size_t(drawn.y - area_.y + row) * kept_.bytesPerRow +
                      size_t(drawn.x - area_.x) * 4,
                  size_t(drawn.width) * 4);
    }
    pointerShown_ = drawn;
    x11::Grabber::drawCursor(*cursor, area_, kept_);
  }

  std::shared_ptr<StreamState> state_;
  x11::DisplayPtr display_;
  std::optional<x11::Grabber> grabber_;
  PixelRect displayArea_, area_;
  std::chrono::nanoseconds interval_{};
  int damageEvent_ = 0;
  Damage damage_ = 0;
  XserverRegion damaged_ = None;
  bool damageReported_ = false;  // a report came since damage was last taken
  // The picture of the last frame handed over, kept by the grabber; whether
  // it is complete.
  Frame kept_;
  bool havePicture_ = false;
  std::vector<FrameArea> changed_;
  Pointer lastPointer_;
  std::optional<PixelRect> pointerShown_;  // in root coordinates
  std::vector<uint8_t> underPointer_;
  PixelRect excludedShown_;
  bool hasRandr_ = false;
  int randrEvent_ = 0;
  Window excluded_ = None;
};

class X11Stream final : public CaptureStream {
 public:
  // Captures run one at a time on `captureQueue`: a stream's loop begins once
  // the one before it has ended, which a stop makes happen at once (but for a
  // frame the receiver is working on).
  X11Stream(const ContentFilter& filter, const StreamConfiguration& configuration,
            SerialQueue& captureQueue)
      : state_(std::make_shared<StreamState>()), captureQueue_(captureQueue) {
    state_->filter = filter;
    state_->configuration = configuration;
    state_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~X11Stream() override { stopCapture(); }

  std::optional<std::string> addStreamOutput(std::shared_ptr<FrameReceiver> receiver) override {
    if (state_->wakeFd < 0) return "cannot create the stream's wake-up descriptor";
    state_->receiver = std::move(receiver);
    return std::nullopt;
  }

  void startCapture(std::function<void(std::optional<std::string>)> done) override {
    if (!state_->receiver) {
      done("the stream has no output");
      return;
    }
    captureQueue_.post([state = state_, done = std::move(done)]() mutable {
      if (state->stopped) {
        done(std::nullopt);  // stopped before it began: nothing to run
        return;
      }
      CaptureLoop loop(state);
      auto error = loop.setUp();
      done(error);
      done = nullptr;  // whatever the completion holds is not kept for the stream's life
      if (!error) loop.run();
    });
  }

  void stopCapture() override { state_->stop(); }

 private:
  std::shared_ptr<StreamState> state_;
  SerialQueue& captureQueue_;
};

// One-shot screenshots, taken on the calling thread by a connection kept
// between shots: a shot is one round trip. (A worker thread cost more CPU in
// hand-offs than the 21 x 21 grab itself: measured 275 us against 180 us a
// sample.) Plain XGetImage: for a square this small, MIT-SHM is no faster.
class Screenshots {
 public:
  void take(const ContentFilter& filter, const StreamConfiguration& configuration,
            std::function<void(std::optional<Image>)> done) {
    done(shoot(filter, configuration));
  }

  // A kept connection learns that its server has gone only when it next talks
  // to it: one round trip tells. A server started again in its place is as
  // good as the old one (the filter's display is a place on the screen).
  bool reachable() {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!connect()) return false;
      XSync(display_.get(), False);
      if (!x11::displayLost(display_.get())) return true;
      disconnect();
    }
    return false;
  }

 private:
  bool connect() {
    if (display_ && x11::displayLost(display_.get())) disconnect();
    if (!display_) {
      x11::SetUpLock lock;
      display_.reset(x11::openDisplay());
      if (!display_) return false;
      grabber_.emplace(display_.get(), false);
    }
    return true;
  }
  void disconnect() {
    grabber_.reset();
    display_.reset();
  }

  std::optional<Image> shoot(const ContentFilter& filter,
                             const StreamConfiguration& configuration) {
    if (!connect()) return std::nullopt;
    auto area = captureArea(filter, configuration);
    if (!std::holds_alternative<PixelRect>(area)) return std::nullopt;
    const PixelRect square = std::get<PixelRect>(area);
    Frame grabbed;
    if (!grabber_->grab(square, displayArea(filter), grabbed)) return std::nullopt;
    if (configuration.showsCursor) grabber_->drawCursor(square, grabbed);
    // Blue, green, red in; red, green, blue, alpha out. X pixels carry no
    // alpha: every pixel is opaque, so premultiplying changes nothing.
    Image image{grabbed.width, grabbed.height, {}};
    image.pixels.resize(size_t(image.width) * size_t(image.height) * 4);
    uint8_t* out = image.pixels.data();
    for (int y = 0; y < image.height; ++y) {
      const uint8_t* in = grabbed.pixels + size_t(y) * grabbed.bytesPerRow;
      for (int x = 0; x < image.width; ++x, in += 4, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 255;
      }
    }
    return image;
  }

  x11::DisplayPtr display_;
  std::optional<x11::Grabber> grabber_;
};

class X11ScreenCapture final : public ScreenCapture {
 public:
  X11ScreenCapture() {
    capture_.post([] { pthread_setname_np(pthread_self(), "capture"); });
  }

  // Answered in order on a thread of the service's own, never behind a
  // running capture.
  void getShareableContent(std::function<void(std::optional<ShareableContent>)> done) override {
    requests_.post([done = std::move(done)] {
      std::optional<ShareableContent> content;
      {
        x11::SetUpLock lock;
        x11::DisplayPtr display(x11::openDisplay());
        if (display) {
          content = ShareableContent{listDisplays(display.get()), listWindows(display.get())};
          if (x11::displayLost(display.get())) content.reset();
        }
      }
      done(std::move(content));
    });
  }

  std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                            const StreamConfiguration& configuration) override {
    return std::make_unique<X11Stream>(filter, configuration, capture_);
  }

  void captureImage(const ContentFilter& filter, const StreamConfiguration& configuration,
                    std::function<void(std::optional<Image>)> done) override {
    screenshots_.take(filter, configuration, std::move(done));
  }

  bool canCapture(const ContentFilter&) override { return screenshots_.reachable(); }

 private:
  Screenshots screenshots_;
  SerialQueue requests_;
  SerialQueue capture_;  // the streams' capture loops, one after the other
};

}  // namespace

std::unique_ptr<ScreenCapture> makeScreenCapture() { return std::make_unique<X11ScreenCapture>(); }

}  // namespace orvane::platform
