// Window access over X11 with an EWMH window manager. X11 has no accessibility
// tree of other applications' controls (no Dock, no notification banners):
// an application element has only its focused window, and a window element
// its title, its frame's position and size, and a settable position. Every
// other read gives nothing, which the core treats exactly like an element
// without that attribute.
//
// A window's frame is what the user sees of it: the client window with the
// decorations that the window manager put around it (_NET_FRAME_EXTENTS), in
// global coordinates.
#include <algorithm>
#include <cstdlib>

#include "platform/accessibility.h"
#include "x11_windows.h"

namespace orvane::platform::x11 {
namespace {

// Why a set did not take (the backend's own codes; 0 is kAttributeSet).
constexpr AttributeStatus kNoDisplay = 1;
constexpr AttributeStatus kNotSettable = 2;
constexpr AttributeStatus kElementGone = 3;
constexpr AttributeStatus kRefused = 4;

class ProcessElement final : public Element {
 public:
  explicit ProcessElement(pid_t pid) : pid(pid) {}
  const pid_t pid;
};

class WindowElement final : public Element {
 public:
  WindowElement(xcb_window_t window, uint64_t generation, uint64_t serial)
      : window(window), generation(generation), serial(serial) {}
  const xcb_window_t window;
  const uint64_t generation;  // of the connection that found it
  const uint64_t serial;
};

std::string latin1ToUtf8(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      text.push_back(static_cast<char>(b));
    } else {
      text.push_back(static_cast<char>(0xc0 | (b >> 6)));
      text.push_back(static_cast<char>(0x80 | (b & 0x3f)));
    }
  }
  return text;
}

// _NET_WM_NAME in UTF-8, else WM_NAME: Latin-1 (STRING), UTF-8, or compound
// text without escape sequences (which is Latin-1 too). A text property may
// hold several strings, each ended by a NUL: the title is the first.
std::optional<std::string> takeTitle(xcb_connection_t* c, const Session& session,
                                     const WindowReads& reads) {
  auto net = takeText(c, reads.netWmName);
  auto wm = takeText(c, reads.wmName);
  for (auto* text : {&net, &wm}) {
    if (*text) (*text)->bytes.resize(std::min((*text)->bytes.size(), (*text)->bytes.find('\0')));
  }
  const xcb_atom_t utf8 = session.atom(AtomName::utf8String);
  if (net && net->type == utf8) return std::move(net->bytes);
  if (!wm) return std::nullopt;
  if (wm->type == utf8) return std::move(wm->bytes);
  if (wm->type == XCB_ATOM_STRING) return latin1ToUtf8(wm->bytes);
  if (wm->type == session.atom(AtomName::compoundText) &&
      wm->bytes.find('\x1b') == std::string::npos) {
    return latin1ToUtf8(wm->bytes);
  }
  return std::nullopt;
}

// The frame in global coordinates; nothing when the window has gone.
std::optional<Rect> takeFrame(xcb_connection_t* c, const WindowReads& reads) {
  auto extents = takeCardinals(c, reads.frameExtents, XCB_ATOM_CARDINAL);
  auto* geometry = xcb_get_geometry_reply(c, reads.geometry, nullptr);
  auto* origin = xcb_translate_coordinates_reply(c, reads.origin, nullptr);
  auto displays = takeMonitors(c, reads.monitors);
  std::optional<Rect> frame;
  if (geometry && origin && !displays.empty()) {
    uint32_t left = 0, right = 0, top = 0, bottom = 0;
    if (extents.size() == 4) {
      left = extents[0], right = extents[1], top = extents[2], bottom = extents[3];
    }
    const double border = geometry->border_width;
    const Point rootCorner{origin->dst_x - border - left, origin->dst_y - border - top};
    const Point corner = originOf(displays.front()).toGlobal(rootCorner);
    frame = Rect{corner.x, corner.y, geometry->width + 2 * border + left + right,
                 geometry->height + 2 * border + top + bottom};
  }
  free(geometry);
  free(origin);
  return frame;
}

class X11Accessibility final : public Accessibility {
 public:
  explicit X11Accessibility(std::shared_ptr<Session> session) : session_(std::move(session)) {}

  ElementRef applicationElement(pid_t pid) override {
    return std::make_shared<ProcessElement>(pid);
  }

  AttributeValue copyAttributeValue(const ElementRef& element,
                                    std::string_view attribute) override {
    xcb_connection_t* c =
        session_->connection(dynamic_cast<const WindowElement*>(element.get()) != nullptr);
    if (!c || !element) return {};
    if (auto* app = dynamic_cast<const ProcessElement*>(element.get())) {
      if (attribute == "AXFocusedWindow") return focusedWindow(c, app->pid);
      session_->dropAhead();
      return {};
    }
    auto* window = dynamic_cast<const WindowElement*>(element.get());
    if (!window || window->generation != session_->generation()) {
      session_->dropAhead();
      return {};
    }
    if (attribute == "AXTitle") {
      Session::Ahead& ahead = readsFor(*window, &Session::Ahead::titleTaken);
      ahead.titleTaken = true;
      if (auto title = takeTitle(c, *session_, ahead.reads)) return Text{std::move(*title)};
      return {};
    }
    const bool position = attribute == "AXPosition";
    if (position || attribute == "AXSize") {
      Session::Ahead& ahead =
          readsFor(*window, position ? &Session::Ahead::positionTaken : &Session::Ahead::sizeTaken);
      if (!ahead.frameTaken) {
        ahead.frame = takeFrame(c, ahead.reads);
        ahead.frameTaken = true;
      }
      (position ? ahead.positionTaken : ahead.sizeTaken) = true;
      if (!ahead.frame) return {};
      if (position) return Point{ahead.frame->x, ahead.frame->y};
      return Size{ahead.frame->width, ahead.frame->height};
    }
    session_->dropAhead();
    return {};
  }

  // Places the frame's top-left corner at `value`: through the window
  // manager (_NET_MOVERESIZE_WINDOW, position only) when one runs that
  // supports it, else by configuring the client window itself, corrected by
  // the frame's extents. Done when the window still exists and the request
  // went out without an X error; the window manager carries it out after.
  AttributeStatus setAttributeValue(const ElementRef& element, std::string_view attribute,
                                    Point value) override {
    xcb_connection_t* c = session_->connection();
    if (!c) return kNoDisplay;
    session_->dropAhead();
    auto* window = dynamic_cast<const WindowElement*>(element.get());
    if (!window || attribute != "AXPosition") return kNotSettable;
    if (window->generation != session_->generation()) return kElementGone;

    const xcb_window_t root = session_->root();
    auto geometryCookie = xcb_get_geometry(c, window->window);
    auto extentsCookie =
        requestProperty(c, window->window, session_->atom(AtomName::frameExtents), XCB_ATOM_CARDINAL);
    auto monitorsRequest = requestMonitors(c, root);
    auto supportedCookie =
        requestProperty(c, root, session_->atom(AtomName::netSupported), XCB_ATOM_ATOM);
    auto managerCookie =
        xcb_get_selection_owner(c, session_->atom(AtomName::windowManagerSelection));

    auto* geometry = xcb_get_geometry_reply(c, geometryCookie, nullptr);
    auto extents = takeCardinals(c, extentsCookie, XCB_ATOM_CARDINAL);
    auto displays = takeMonitors(c, monitorsRequest);
    auto supported = takeCardinals(c, supportedCookie, XCB_ATOM_ATOM);
    auto* manager = xcb_get_selection_owner_reply(c, managerCookie, nullptr);
    const bool managerRuns = manager && manager->owner != XCB_WINDOW_NONE;
    free(manager);
    if (!geometry || displays.empty()) {
      free(geometry);
      return kElementGone;
    }
    free(geometry);

    const RootPixel to = rootPixel(value, originOf(displays.front()));
    const bool moveResize =
        managerRuns && std::find(supported.begin(), supported.end(),
                                 session_->atom(AtomName::moveResizeWindow)) != supported.end();
    if (moveResize) {
      xcb_client_message_event_t event{};
      event.response_type = XCB_CLIENT_MESSAGE;
      event.format = 32;
      event.window = window->window;
      event.type = session_->atom(AtomName::moveResizeWindow);
      // North-west gravity: x and y are the frame's corner; only x and y are
      // given; the request comes from a tool acting for the user (source 2).
      event.data.data32[0] = XCB_GRAVITY_NORTH_WEST | 1u << 8 | 1u << 9 | 2u << 12;
      event.data.data32[1] = static_cast<uint32_t>(int32_t{to.x});
      event.data.data32[2] = static_cast<uint32_t>(int32_t{to.y});
      // Sent to the root window, which is always there: nothing for the
      // server to refuse, and no round trip to wait for. Whether the window
      // still exists was settled above; the window manager moves it later in
      // any case.
      xcb_send_event(c, 0, root,
                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&event));
      return xcb_flush(c) > 0 ? kAttributeSet : kNoDisplay;
    }
    const int32_t left = extents.size() == 4 ? static_cast<int32_t>(extents[0]) : 0;
    const int32_t top = extents.size() == 4 ? static_cast<int32_t>(extents[2]) : 0;
    const uint32_t position[] = {static_cast<uint32_t>(to.x + left),
                                 static_cast<uint32_t>(to.y + top)};
    const auto sent = xcb_configure_window_checked(
        c, window->window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
    if (xcb_generic_error_t* error = xcb_request_check(c, sent)) {
      const bool gone = error->error_code == XCB_WINDOW;
      free(error);
      return gone ? kElementGone : kRefused;
    }
    return xcb_connection_has_error(c) ? kNoDisplay : kAttributeSet;
  }

 private:
  // The replies for a read of `taken` on `window`: those asked for ahead when
  // this read has not had its share yet, else freshly asked ones (for every
  // attribute at once, so the reads that usually follow cost no round trip).
  Session::Ahead& readsFor(const WindowElement& window, bool Session::Ahead::*taken) {
    Session::Ahead* ahead = session_->ahead(window.serial);
    if (!ahead || ahead->*taken) {
      session_->keepAhead(window.serial, window.window, session_->requestWindowReads(window.window));
      ahead = session_->ahead(window.serial);
    }
    return *ahead;
  }

  ElementRef makeWindow(xcb_window_t window, const std::optional<WindowReads>& reads) {
    auto element =
        std::make_shared<WindowElement>(window, session_->generation(), session_->nextSerial());
    if (reads) session_->keepAhead(element->serial, window, *reads);
    return element;
  }

  // The active window when it belongs to `pid`, else that process's topmost
  // client; nothing for a process without a client.
  AttributeValue focusedWindow(xcb_connection_t* c, pid_t pid) {
    // Asked right after the workspace found this process frontmost: that
    // answer stands, and its title and frame are already on the way.
    if (auto frontmost = session_->justFoundFrontmost(); frontmost && frontmost->pid == pid) {
      return std::make_shared<WindowElement>(frontmost->window, session_->generation(),
                                             frontmost->serial);
    }
    session_->dropAhead();
    const xcb_window_t root = session_->root();
    const xcb_atom_t wmPid = session_->atom(AtomName::wmPid);
    // The client lists come along, for when the active window is another
    // process's.
    auto activeCookie =
        requestProperty(c, root, session_->atom(AtomName::activeWindow), XCB_ATOM_WINDOW);
    auto stackingCookie =
        requestProperty(c, root, session_->atom(AtomName::clientListStacking), XCB_ATOM_WINDOW);
    auto clientsCookie = requestProperty(c, root, session_->atom(AtomName::clientList), XCB_ATOM_WINDOW);
    auto activeItems = takeCardinals(c, activeCookie, XCB_ATOM_WINDOW);
    const xcb_window_t active = activeItems.empty() ? xcb_window_t{XCB_WINDOW_NONE} : activeItems[0];
    if (active != XCB_WINDOW_NONE) {
      auto activePid = requestProperty(c, active, wmPid, XCB_ATOM_CARDINAL);
      auto activeReads = session_->requestWindowReads(active);
      auto owner = takeCardinals(c, activePid, XCB_ATOM_CARDINAL);
      if (owner.size() == 1 && owner[0] == static_cast<uint32_t>(pid)) {
        discard(c, stackingCookie);
        discard(c, clientsCookie);
        return makeWindow(active, activeReads);
      }
      session_->discard(activeReads);
    }
    auto clients = takeCardinals(c, stackingCookie, XCB_ATOM_WINDOW);
    auto unordered = takeCardinals(c, clientsCookie, XCB_ATOM_WINDOW);
    if (clients.empty()) clients = std::move(unordered);
    std::vector<xcb_get_property_cookie_t> pids;
    pids.reserve(clients.size());
    for (uint32_t client : clients) pids.push_back(requestProperty(c, client, wmPid, XCB_ATOM_CARDINAL));
    xcb_window_t topmost = XCB_WINDOW_NONE;
    for (size_t i = 0; i < clients.size(); ++i) {  // bottom to top: the last match wins
      auto owner = takeCardinals(c, pids[i], XCB_ATOM_CARDINAL);
      if (owner.size() == 1 && owner[0] == static_cast<uint32_t>(pid)) topmost = clients[i];
    }
    if (topmost == XCB_WINDOW_NONE) return {};
    return makeWindow(topmost, std::nullopt);
  }

  std::shared_ptr<Session> session_;
};

}  // namespace

std::unique_ptr<Accessibility> makeAccessibility(std::shared_ptr<Session> session) {
  return std::make_unique<X11Accessibility>(std::move(session));
}

}  // namespace orvane::platform::x11

namespace orvane::platform {

std::unique_ptr<Accessibility> makeAccessibility() {
  return x11::makeAccessibility(std::make_shared<x11::Session>());
}

}  // namespace orvane::platform
