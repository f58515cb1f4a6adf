/*
 * Reports changes of the active application from its own XCB connection. The constructor connects,
 * finds the root window, interns four atoms and subscribes to property changes on the root. It
 * then records the application already active as the last one reported, so that one is never
 * announced. The connection is kept only when the main queue accepts a watch on its descriptor.
 * After that, readEvents drains the event queue on each readable signal, and close (also run by
 * the destructor) cancels the watch and disconnects.
 */
#include "xcb_activation_watcher.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

// Owns the XCB connection: destroying it disconnects, also after a failed connect, for which
// xcb_connect still returns a non-null error connection.
struct XcbActivationWatcher::Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t activeWindow = 0, wmPid = 0, gtkApplicationId = 0, utf8String = 0;
  // The application last reported: its process and identifier.
  std::optional<std::pair<pid_t, std::optional<std::string>>> last;

  ~Connection() {
    if (c) xcb_disconnect(c);
  }

  // One blocking round trip per call: up to 1 << 16 four-byte units, without deleting the
  // property; bytes come back only when both type and format match, so a missing property, a gone
  // window or a failed request all give an empty vector.
  std::vector<uint8_t> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                uint8_t format) {
    std::vector<uint8_t> bytes;
    auto* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1 << 16), nullptr);
    if (reply && reply->type == type && reply->format == format) {
      auto* data = static_cast<uint8_t*>(xcb_get_property_value(reply));
      bytes.assign(data, data + xcb_get_property_value_length(reply));
    }
    free(reply);
    return bytes;
  }
  // XCB hands format-32 items over in the client's byte order; fewer than 4 bytes means an empty
  // or failed read.
  std::optional<uint32_t> cardinal(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    auto bytes = property(window, name, type, 32);
    if (bytes.size() < 4) return std::nullopt;
    uint32_t value;
    std::memcpy(&value, bytes.data(), 4);
    return value;
  }

  // The active window's application; nothing while no window is active.
  std::optional<RunningApplication> activeApplication() {
    auto window = cardinal(root, activeWindow, XCB_ATOM_WINDOW);
    if (!window || *window == 0) return std::nullopt;
    RunningApplication app;
    // A missing pid, or one too large for pid_t, leaves processIdentifier at RunningApplication's
    // default rather than dropping the window.
    if (auto pid = cardinal(*window, wmPid, XCB_ATOM_CARDINAL); pid && *pid <= 0x7fffffff) {
      app.processIdentifier = static_cast<pid_t>(*pid);
    }
    // WM_CLASS is two strings, each ended by NUL: the instance, then the class.
    auto wmClass = property(*window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8);
    std::string both(wmClass.begin(), wmClass.end());
    // For "xterm\0XTerm\0" the first NUL is at index 5, the rest is "XTerm\0" and the name becomes
    // "XTerm"; a property without NUL gives no name.
    if (auto end = both.find('\0'); end != std::string::npos) {
      std::string className = both.substr(end + 1);
      className = className.substr(0, className.find('\0'));
      if (!className.empty()) app.localizedName = className;
    }
    auto gtkId = property(*window, gtkApplicationId, utf8String, 8);
    if (!gtkId.empty()) {
      app.bundleIdentifier = std::string(gtkId.begin(), gtkId.end());
    } else {
      app.bundleIdentifier = app.localizedName;
    }
    return app;
  }
};

namespace {

// only_if_exists is 0, so the server creates a missing atom; XCB_ATOM_NONE when the reply fails.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  free(reply);
  return atom;
}

}  // namespace

XcbActivationWatcher::XcbActivationWatcher(MainQueue& queue, OnActivate onActivate)
    : queue_(queue), onActivate_(std::move(onActivate)) {
  int screenNumber = 0;
  auto connection = std::make_unique<Connection>();
  connection->c = xcb_connect(nullptr, &screenNumber);
  // On each early return the local unique_ptr destroys the Connection, so connection_ stays null
  // and nothing is ever reported.
  if (xcb_connection_has_error(connection->c)) return;
  xcb_connection_t* c = connection->c;
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return;
  connection->root = screens.data->root;
  connection->activeWindow = intern(c, "_NET_ACTIVE_WINDOW");
  connection->wmPid = intern(c, "_NET_WM_PID");
  connection->gtkApplicationId = intern(c, "_GTK_APPLICATION_ID");
  connection->utf8String = intern(c, "UTF8_STRING");
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c, connection->root, XCB_CW_EVENT_MASK, &mask);
  // What is active already was activated before we started: only changes count.
  if (auto app = connection->activeApplication()) {
    connection->last.emplace(app->processIdentifier, app->bundleIdentifier);
  }
  xcb_flush(c);
  if (xcb_connection_has_error(c)) return;
  // A watch id of 0 means the queue refused; the connection is then dropped with the local
  // pointer. The handler captures this, so the watch must be cancelled before the watcher goes.
  watch_ = queue_.watch(xcb_get_file_descriptor(c), MainQueue::readable,
                        [this](unsigned) { readEvents(); });
  if (watch_) connection_ = std::move(connection);
}

XcbActivationWatcher::~XcbActivationWatcher() { close(); }

void XcbActivationWatcher::close() {
  // Cancel first: the watched descriptor belongs to the connection that reset closes.
  if (watch_) queue_.cancel(watch_);
  watch_ = 0;
  connection_.reset();
}

void XcbActivationWatcher::readEvents() {
  if (!connection_) return;
  Connection& x = *connection_;
  // Reading a property may queue events that the descriptor no longer
  // signals: keep going until the queue and the socket are both empty.
  while (xcb_generic_event_t* event = xcb_poll_for_event(x.c)) {
    // Masking with 0x7f clears the bit that marks events sent by another client, so a synthetic
    // PropertyNotify counts as well.
    const bool activeChanged =
        (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
        reinterpret_cast<xcb_property_notify_event_t*>(event)->window == x.root &&
        reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == x.activeWindow;
    free(event);
    if (!activeChanged) continue;
    // Window managers pass through "no active window" between two windows;
    // that is no change of application.
    auto app = x.activeApplication();
    if (!app) continue;
    std::pair<pid_t, std::optional<std::string>> key{app->processIdentifier, app->bundleIdentifier};
    // Pid and identifier are compared together, so a change of either one is reported.
    if (x.last == key) continue;
    x.last = key;
    onActivate_(*app);
    // onActivate_ can leave connection_ reset, and x then refers to freed memory; stop before the
    // next poll.
    if (!connection_) return;
  }
  // A null poll result also comes from a broken connection; the error check tells the two apart
  // and then stops watching.
  if (xcb_connection_has_error(x.c)) close();
}

}  // namespace orvane::platform
