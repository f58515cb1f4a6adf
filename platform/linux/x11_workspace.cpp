// The workspace over X11 clients: the managed windows that the window manager
// lists in _NET_CLIENT_LIST, grouped into one application per process; the
// frontmost application is the client that _NET_ACTIVE_WINDOW names.
#include <algorithm>
#include <cstdlib>

#include "platform/workspace.h"
#include "x11_windows.h"

namespace orvane::platform::x11 {
namespace {

struct DescribeRequest {
  xcb_get_property_cookie_t pid, wmClass, gtkApplicationId;
};

DescribeRequest requestDescription(xcb_connection_t* c, const Session& session,
                                   xcb_window_t window) {
  return {requestProperty(c, window, session.atom(AtomName::wmPid), XCB_ATOM_CARDINAL),
          requestProperty(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING),
          requestProperty(c, window, session.atom(AtomName::gtkApplicationId), XCB_ATOM_ANY)};
}

// A client window as an application: its process, its identifier from
// _GTK_APPLICATION_ID or else the class of WM_CLASS, and that class as name.
// Windows that do not say which process they belong to are left out.
std::optional<RunningApplication> takeDescription(xcb_connection_t* c, const Session& session,
                                                  const DescribeRequest& request) {
  auto pid = takeCardinals(c, request.pid, XCB_ATOM_CARDINAL);
  auto wmClass = takeText(c, request.wmClass);
  auto gtkApplicationId = takeText(c, request.gtkApplicationId);
  if (pid.empty() || pid[0] == 0 || pid[0] > 0x7fffffff) return std::nullopt;
  RunningApplication app;
  app.processIdentifier = static_cast<pid_t>(pid[0]);
  if (wmClass && wmClass->type == XCB_ATOM_STRING) {
    // "instance\0class\0": the class is the second string.
    const std::string& bytes = wmClass->bytes;
    const size_t end = bytes.find('\0');
    if (end != std::string::npos) {
      std::string klass = bytes.substr(end + 1);
      klass.resize(std::min(klass.size(), klass.find('\0')));
      if (!klass.empty()) app.localizedName = std::move(klass);
    }
  }
  if (gtkApplicationId && gtkApplicationId->type == session.atom(AtomName::utf8String)) {
    app.bundleIdentifier = std::move(gtkApplicationId->bytes);
  } else {
    app.bundleIdentifier = app.localizedName;
  }
  return app;
}

class X11Workspace final : public Workspace {
 public:
  explicit X11Workspace(std::shared_ptr<Session> session) : session_(std::move(session)) {}

  std::vector<RunningApplication> runningApplications() override {
    xcb_connection_t* c = session_->connection();
    if (!c) return {};
    session_->dropAhead();
    auto clients = takeCardinals(
        c, requestProperty(c, session_->root(), session_->atom(AtomName::clientList), XCB_ATOM_WINDOW),
        XCB_ATOM_WINDOW);
    std::vector<DescribeRequest> requests;
    requests.reserve(clients.size());
    for (uint32_t window : clients) requests.push_back(requestDescription(c, *session_, window));
    std::vector<RunningApplication> apps;
    for (const auto& request : requests) {
      auto app = takeDescription(c, *session_, request);
      if (!app) continue;
      auto same = [&](const RunningApplication& a) {
        return a.processIdentifier == app->processIdentifier;
      };
      if (std::none_of(apps.begin(), apps.end(), same)) apps.push_back(std::move(*app));
    }
    return apps;
  }

  std::optional<RunningApplication> frontmostApplication() override {
    xcb_connection_t* c = session_->connection();
    if (!c) return std::nullopt;
    session_->dropAhead();
    auto activeCookie =
        requestProperty(c, session_->root(), session_->atom(AtomName::activeWindow), XCB_ATOM_WINDOW);
    // The active window is most often the one that was active last time: ask
    // about that one in the same round trip. Only what the server answers now
    // counts; a wrong guess costs a second round trip, never a stale answer.
    // The host asks for this application's focused window next, so its title
    // and frame come along.
    struct Asked {
      xcb_window_t window;
      DescribeRequest description;
      WindowReads reads;
    };
    auto ask = [&](xcb_window_t window) {
      return Asked{window, requestDescription(c, *session_, window),
                   session_->requestWindowReads(window)};
    };
    auto drop = [&](const Asked& asked) {
      discard(c, asked.description.pid);
      discard(c, asked.description.wmClass);
      discard(c, asked.description.gtkApplicationId);
      session_->discard(asked.reads);
    };
    std::optional<Asked> asked;
    if (session_->lastActive != XCB_WINDOW_NONE) asked = ask(session_->lastActive);
    auto active = takeCardinals(c, activeCookie, XCB_ATOM_WINDOW);
    const xcb_window_t window = active.empty() ? xcb_window_t{XCB_WINDOW_NONE} : active[0];
    session_->lastActive = window;
    if (asked && asked->window != window) {
      drop(*asked);
      asked.reset();
    }
    if (window == XCB_WINDOW_NONE) return std::nullopt;
    if (!asked) asked = ask(window);
    auto app = takeDescription(c, *session_, asked->description);
    if (!app) {
      session_->discard(asked->reads);
      return std::nullopt;
    }
    const uint64_t serial = session_->nextSerial();
    session_->keepAhead(serial, window, asked->reads);
    session_->setFrontmost(window, app->processIdentifier, serial);
    return app;
  }

 private:
  std::shared_ptr<Session> session_;
};

}  // namespace

std::unique_ptr<Workspace> makeWorkspace(std::shared_ptr<Session> session) {
  return std::make_unique<X11Workspace>(std::move(session));
}

}  // namespace orvane::platform::x11

namespace orvane::platform {

std::unique_ptr<Workspace> makeWorkspace() {
  return x11::makeWorkspace(std::make_shared<x11::Session>());
}

}  // namespace orvane::platform
