/*
 * Keeps one XCB connection per Session, opened lazily by connection() and opened again after it
 * breaks; open() interns every atom and prefetches RandR in one batch, and close() clears all
 * state tied to the connection. requestWindowReads sends the title, frame, geometry, origin and
 * monitor requests without waiting for replies. Callers then take those cookies, give them back
 * through discard, or park them with keepAhead. Parked cookies stay until ahead() is asked with
 * another serial or dropAhead runs, which discards whatever was not taken.
 */
#include "x11_session.h"

#include <xcb/randr.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvane::platform::x11 {
namespace {

// Shared by every Session in the process, so each opened connection gets a distinct generation; it
// is atomic because separate sessions may run on different threads.
std::atomic<uint64_t> lastGeneration{0};

}  // namespace

Session::~Session() { close(); }

xcb_connection_t* Session::connection(bool goesOn) {
  // Counts every entry, including those that fail to open a display; justFoundFrontmost compares
  // against it to recognise the call right after setFrontmost.
  ++calls_;
  // goesOn skips the event drain only while the connection is still healthy; a broken one falls
  // through and is reopened.
  if (goesOn && connection_ && !xcb_connection_has_error(connection_)) return connection_;
  if (connection_) {
    // Nothing is selected, but errors of requests whose replies were dropped
    // arrive as events; reading them also notices a server that has gone.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) free(event);
    // close also clears ahead_ and frontmost_, so no cookie from the dead connection is waited on;
    // the next line then opens a fresh connection.
    if (xcb_connection_has_error(connection_)) close();
  }
  if (!connection_ && !open()) return nullptr;
  return connection_;
}

bool Session::open() {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  // xcb_connect returns a connection object even when it fails, so both failure paths must still
  // disconnect it.
  xcb_screen_t* screen = xcb_connection_has_error(c) ? nullptr : screenOf(c, screenNumber);
  if (!screen) {
    xcb_disconnect(c);
    return false;
  }
  // RandR's opcode travels with the atoms: one round trip for both.
  xcb_prefetch_extension_data(c, &xcb_randr_id);
  const std::string selection = "WM_S" + std::to_string(screenNumber);
  const std::vector<const char*> names = {
      "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST",      "_NET_CLIENT_LIST_STACKING",
      "_NET_WM_PID",        "_GTK_APPLICATION_ID",   "UTF8_STRING",
      "COMPOUND_TEXT",      "_NET_WM_NAME",          "_NET_FRAME_EXTENTS",
      "_NET_SUPPORTED",     "_NET_MOVERESIZE_WINDOW", selection.c_str()};
  // The names must follow AtomName order one for one, because atoms_ is indexed by the enum;
  // selection must outlive internAtoms, since names holds its c_str.
  static_assert(static_cast<size_t>(AtomName::count) == 12);
  const auto atoms = internAtoms(c, names);
  // Only a broken connection fails here; an atom with no reply comes back as XCB_ATOM_NONE and is
  // stored as is.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  for (size_t i = 0; i < atoms.size(); ++i) atoms_[i] = atoms[i];
  xcb_get_extension_data(c, &xcb_randr_id);  // already here: no wait
  connection_ = c;
  root_ = screen->root;
  // Pre-increment makes the first generation 1, so 0 remains the value of a Session that never
  // opened.
  generation_ = ++lastGeneration;
  return true;
}

void Session::close() {
  ahead_.reset();  // its replies go with the connection
  if (connection_) xcb_disconnect(connection_);
  connection_ = nullptr;
  frontmost_.reset();
  lastActive = XCB_WINDOW_NONE;
}

WindowReads Session::requestWindowReads(xcb_window_t window) {
  // Uses connection_ unchecked, so connection() must have succeeded earlier in the same call.
  xcb_connection_t* c = connection_;
  WindowReads reads;
  reads.netWmName = requestProperty(c, window, atom(AtomName::netWmName), XCB_ATOM_ANY);
  reads.wmName = requestProperty(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
  reads.frameExtents = requestProperty(c, window, atom(AtomName::frameExtents), XCB_ATOM_CARDINAL);
  reads.geometry = xcb_get_geometry(c, window);
  reads.origin = xcb_translate_coordinates(c, window, root_, 0, 0);
  reads.monitors = requestMonitors(c, root_);
  return reads;
}

void Session::discard(const WindowReads& reads) {
  xcb_connection_t* c = connection_;
  if (!c) return;
  x11::discard(c, reads.netWmName);
  x11::discard(c, reads.wmName);
  x11::discard(c, reads.frameExtents);
  xcb_discard_reply(c, reads.geometry.sequence);
  xcb_discard_reply(c, reads.origin.sequence);
  x11::discard(c, reads.monitors);
}

void Session::keepAhead(uint64_t serial, xcb_window_t window, const WindowReads& reads) {
  dropAhead();
  ahead_.emplace();
  ahead_->serial = serial;
  ahead_->window = window;
  ahead_->reads = reads;
}

Session::Ahead* Session::ahead(uint64_t serial) {
  // A different serial means the run of reads on the earlier element has ended, so its untaken
  // replies are discarded.
  if (ahead_ && ahead_->serial == serial) return &*ahead_;
  dropAhead();
  return nullptr;
}

void Session::dropAhead() {
  if (!ahead_) return;
  xcb_connection_t* c = connection_;
  const WindowReads& r = ahead_->reads;
  // Only groups not yet taken are discarded; a cookie whose reply was already waited on must not
  // be discarded again.
  if (!ahead_->titleTaken) {
    x11::discard(c, r.netWmName);
    x11::discard(c, r.wmName);
  }
  if (!ahead_->frameTaken) {
    x11::discard(c, r.frameExtents);
    xcb_discard_reply(c, r.geometry.sequence);
    xcb_discard_reply(c, r.origin.sequence);
    x11::discard(c, r.monitors);
  }
  ahead_.reset();
}

}  // namespace orvane::platform::x11
