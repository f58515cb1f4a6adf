#pragma once

// One XCB connection for the workspace and the window access, opened on first
// use and opened again when it has broken (a display that went away and came
// back). Nothing here is process-wide: no handlers, no XInitThreads, nothing
// that ends the process; so it may run inside another program's process.
// One session belongs to one thread at a time.
#include <sys/types.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <optional>

#include "platform/accessibility.h"
#include "x11_shared.h"

namespace orvane::platform::x11 {

enum class AtomName {
  activeWindow,
  clientList,
  clientListStacking,
  wmPid,
  gtkApplicationId,
  utf8String,
  compoundText,
  netWmName,
  frameExtents,
  netSupported,
  moveResizeWindow,
  windowManagerSelection,  // WM_Sn of our screen: owned while a window manager runs
  count
};

// The replies that tell a window's title and frame, asked for together.
struct WindowReads {
  xcb_get_property_cookie_t netWmName{}, wmName{}, frameExtents{};
  xcb_get_geometry_cookie_t geometry{};
  xcb_translate_coordinates_cookie_t origin{};
  MonitorsRequest monitors;
};

class Session {
 public:
  Session() = default;
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The connection, opened now if there is none or the last one broke; null
  // when no display can be opened. Each call of a service starts here, once.
  // A call that goes on from the one before (a read whose replies were asked
  // for ahead) may skip looking at the socket: waiting for its reply notices
  // a server that has gone.
  xcb_connection_t* connection(bool goesOn = false);
  xcb_window_t root() const { return root_; }
  xcb_atom_t atom(AtomName name) const { return atoms_[static_cast<size_t>(name)]; }
  // Changes with every connection opened (unique in the process): elements
  // made on an earlier connection name windows of a server that has gone.
  uint64_t generation() const { return generation_; }

  // A new element's serial number.
  uint64_t nextSerial() { return ++lastSerial_; }

  // What the last call found frontmost: its window and process, with the
  // serial number that the element for that window will carry. Good for the
  // one call that follows (the focused-window read of the same application,
  // which the host makes at once) and no longer: that call takes the window
  // and the title and frame replies asked for with it, instead of asking the
  // server again what it has just said.
  struct Frontmost {
    xcb_window_t window = XCB_WINDOW_NONE;
    pid_t pid = 0;
    uint64_t serial = 0;
    uint64_t call = 0;
  };
  void setFrontmost(xcb_window_t window, pid_t pid, uint64_t serial) {
    frontmost_ = Frontmost{window, pid, serial, calls_};
  }
  // The frontmost window when the last call found it and this is the call
  // right after.
  std::optional<Frontmost> justFoundFrontmost() const {
    if (frontmost_ && frontmost_->call + 1 == calls_) return frontmost_;
    return std::nullopt;
  }

  // The window that was active when the workspace last looked: a guess of
  // which window to ask about while asking which one is active.
  xcb_window_t lastActive = XCB_WINDOW_NONE;

  WindowReads requestWindowReads(xcb_window_t window);
  void discard(const WindowReads& reads);

  // Replies asked for ahead, for the reads that the element `serial` is about
  // to get: title, position and size, each taken at most once. They belong to
  // the calls that follow one another on that element; any other call drops
  // them, so no reply is ever older than the run of reads it was asked for.
  struct Ahead {
    uint64_t serial = 0;
    xcb_window_t window = XCB_WINDOW_NONE;
    WindowReads reads;
    bool titleTaken = false, frameTaken = false, positionTaken = false, sizeTaken = false;
    std::optional<Rect> frame;  // in global coordinates, once taken
  };
  void keepAhead(uint64_t serial, xcb_window_t window, const WindowReads& reads);
  // The replies ahead for `serial`, or null after dropping any others.
  Ahead* ahead(uint64_t serial);
  void dropAhead();

 private:
  bool open();
  void close();

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  std::array<xcb_atom_t, static_cast<size_t>(AtomName::count)> atoms_{};
  uint64_t generation_ = 0;
  uint64_t lastSerial_ = 0;
  uint64_t calls_ = 0;
  std::optional<Frontmost> frontmost_;
  std::optional<Ahead> ahead_;
};

}  // namespace orvane::platform::x11
