// The pointer, the main screen and clicks over X11, on the main queue's own
// connection: the RandR primary monitor (else the whole root window) is the
// main screen, cached and refreshed when RandR says the screens changed;
// XQueryPointer gives the pointer; XInput2 raw button releases on the root
// window report every left click without grabbing the pointer. Raw events
// carry the physical button, before the user's button mapping: the mapping
// (read at connection and again on every MappingNotify) tells which physical
// button the applications see as the left one, so a left-handed mapping picks
// with the button that is left for the user.
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <map>
#include <vector>

#include "runtime/main_queue.h"
#include "platform/pointer_screen.h"
#include "x11_display.h"
#include "x11_grabber.h"
#include "x11_shared.h"

namespace orvane::platform {
namespace {

class X11PointerScreen final : public PointerScreen {
 public:
  explicit X11PointerScreen(MainQueue& queue) : queue_(queue) {}
  ~X11PointerScreen() override {
    if (watch_) queue_.cancel(watch_);
  }

  std::optional<MainScreen> mainScreen() override {
    if (!connect()) return std::nullopt;
    return MainScreen{double(main_.width), double(main_.height), 1.0};  // X11 positions are pixels
  }

  Point mouseLocation() override {
    if (!connect()) return {};
    Window root, child;
    int rootX = 0, rootY = 0, windowX, windowY;
    unsigned mask;
    XQueryPointer(display_.get(), DefaultRootWindow(display_.get()), &root, &child, &rootX, &rootY,
                  &windowX, &windowY, &mask);
    // The reply may have brought events along, which the descriptor watch will
    // not report again: handle those already read, without reading more.
    dispatchEvents(QueuedAlready);
    const Point global = x11::originOf(main_).toGlobal({double(rootX), double(rootY)});
    return {global.x, main_.height - global.y};
  }

  std::optional<uint64_t> addGlobalLeftMouseUpMonitor(
      std::function<void()> onLeftMouseUp) override {
    if (!connect() || !xinputOpcode_) return std::nullopt;
    if (monitors_.empty()) selectRawReleases(true);
    monitors_[++lastToken_] = std::move(onLeftMouseUp);
    return lastToken_;
  }

  void removeMonitor(uint64_t token) override {
    if (monitors_.erase(token) && monitors_.empty() && display_) selectRawReleases(false);
  }

 private:
  bool connect() {
    if (display_ && x11::displayLost(display_.get())) {
      queue_.cancel(watch_);
      watch_ = 0;
      display_.reset();
    }
    if (display_) return true;
    x11::SetUpLock lock;
    display_.reset(x11::openDisplay());
    if (!display_) return false;
    Display* d = display_.get();
    int eventBase, errorBase;
    if (XRRQueryExtension(d, &randrEvent_, &errorBase)) {
      XRRSelectInput(d, DefaultRootWindow(d), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask);
    } else {
      randrEvent_ = -1;
    }
    int major = 2, minor = 2;
    if (XQueryExtension(d, "XInputExtension", &xinputOpcode_, &eventBase, &errorBase) &&
        XIQueryVersion(d, &major, &minor) != Success) {
      xinputOpcode_ = 0;
    }
    readMainScreen();
    readButtonMap();
    if (!monitors_.empty()) selectRawReleases(true);
    watch_ =
        queue_.watchReadable(ConnectionNumber(d), [this] { dispatchEvents(QueuedAfterFlush); });
    return true;
  }

  // The main display, the one that every component takes global coordinates from.
  void readMainScreen() {
    Display* d = display_.get();
    main_ = x11::mainDisplay(XGetXCBConnection(d), DefaultRootWindow(d)).value_or(x11::rootRect(d));
  }

  // The pointer mapping: entry n - 1 is the button that applications see
  // when physical button n is used.
  void readButtonMap() {
    unsigned char map[256];
    const int count = XGetPointerMapping(display_.get(), map, sizeof map);
    buttonMap_.assign(map, map + std::max(count, 0));
  }
  bool isLeftButton(int physical) const {
    if (buttonMap_.empty()) return physical == 1;  // no mapping to be had: as numbered
    return physical >= 1 && size_t(physical) <= buttonMap_.size() && buttonMap_[physical - 1] == 1;
  }

  void selectRawReleases(bool on) {
    Display* d = display_.get();
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
    // Turning on waits until the server has it: requests of different clients
    // are not ordered, and a click made once the first frame is out must not
    // reach the server ahead of the selection.
    if (on) {
      XSync(d, False);
    } else {
      XFlush(d);
    }
  }

  // Handles what the server sent; clicks are handed to the main queue, so a
  // monitor never runs in the middle of another call.
  void dispatchEvents(int mode) {
    if (!display_) return;
    Display* d = display_.get();
    bool screensChanged = false;
    while (XEventsQueued(d, mode) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (randrEvent_ >= 0 && (event.type == randrEvent_ + RRScreenChangeNotify ||
                               event.type == randrEvent_ + RRNotify)) {
        XRRUpdateConfiguration(&event);
        screensChanged = true;
      } else if (event.type == MappingNotify) {
        // Read where it stands in the stream: the releases behind it were
        // made under the new mapping.
        if (event.xmapping.request == MappingPointer) readButtonMap();
      } else if (event.type == GenericEvent && event.xcookie.extension == xinputOpcode_ &&
                 XGetEventData(d, &event.xcookie)) {
        const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
        if (event.xcookie.evtype == XI_RawButtonRelease && isLeftButton(raw->detail)) {
          queue_.post([this] {
            // A copy: a monitor may remove itself or others.
            auto monitors = monitors_;
            for (auto& [token, handler] : monitors) {
              if (monitors_.count(token)) handler();
            }
          });
        }
        XFreeEventData(d, &event.xcookie);
      }
    }
    if (screensChanged) readMainScreen();
    if (x11::displayLost(d)) {
      queue_.cancel(watch_);
      watch_ = 0;
    }
  }

  MainQueue& queue_;
  x11::DisplayPtr display_;
  MainQueue::Id watch_ = 0;
  int randrEvent_ = -1;
  int xinputOpcode_ = 0;
  x11::PixelRect main_;
  std::vector<unsigned char> buttonMap_;
  std::map<uint64_t, std::function<void()>> monitors_;
  uint64_t lastToken_ = 0;
};

}  // namespace

std::unique_ptr<PointerScreen> makePointerScreen(MainQueue& queue) {
  return std::make_unique<X11PointerScreen>(queue);
}

}  // namespace orvane::platform
