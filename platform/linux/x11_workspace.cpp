// The workspace over X11 clients: the managed windows that the window manager
// lists in _NET_CLIENT_LIST, grouped into one application per process.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>

#include "platform/workspace.h"
#include "x11_display.h"

namespace orvane::platform {
namespace {

struct Atoms {
  Atom clientList, activeWindow, wmPid, gtkApplicationId, utf8String;
  explicit Atoms(Display* d)
      : clientList(XInternAtom(d, "_NET_CLIENT_LIST", False)),
        activeWindow(XInternAtom(d, "_NET_ACTIVE_WINDOW", False)),
        wmPid(XInternAtom(d, "_NET_WM_PID", False)),
        gtkApplicationId(XInternAtom(d, "_GTK_APPLICATION_ID", False)),
        utf8String(XInternAtom(d, "UTF8_STRING", False)) {}
};

// Reads a whole property of 32-bit items (returned as longs by Xlib).
std::vector<unsigned long> readCardinals(Display* d, Window w, Atom property, Atom type) {
  std::vector<unsigned long> items;
  Atom actualType;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actualType, &format, &count,
                         &after, &data) == Success &&
      data && actualType == type && format == 32) {
    auto* longs = reinterpret_cast<unsigned long*>(data);
    items.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return items;
}

std::optional<std::string> readUtf8(Display* d, Window w, Atom property, Atom type) {
  Atom actualType;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> text;
  if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actualType, &format, &count,
                         &after, &data) == Success &&
      data && actualType == type && format == 8) {
    text.emplace(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  return text;
}

class X11Workspace final : public Workspace {
 public:
  std::vector<RunningApplication> runningApplications() override {
    x11::DisplayPtr display(x11::openDisplay());
    if (!display) return {};
    Display* d = display.get();
    Atoms atoms(d);
    x11::ErrorTrap trap(d);  // a client may vanish while we read it
    std::vector<RunningApplication> apps;
    for (unsigned long window :
         readCardinals(d, DefaultRootWindow(d), atoms.clientList, XA_WINDOW)) {
      auto app = describe(d, atoms, window);
      if (!app) continue;
      auto same = [&](const RunningApplication& a) {
        return a.processIdentifier == app->processIdentifier;
      };
      if (std::none_of(apps.begin(), apps.end(), same)) apps.push_back(std::move(*app));
    }
    trap.failed();
    return apps;
  }

  std::optional<RunningApplication> frontmostApplication() override {
    x11::DisplayPtr display(x11::openDisplay());
    if (!display) return std::nullopt;
    Display* d = display.get();
    Atoms atoms(d);
    x11::ErrorTrap trap(d);
    auto active = readCardinals(d, DefaultRootWindow(d), atoms.activeWindow, XA_WINDOW);
    if (active.empty() || active[0] == None) return std::nullopt;
    auto app = describe(d, atoms, active[0]);
    trap.failed();
    return app;
  }

 private:
  // A client window as an application: its process, its identifier from
  // _GTK_APPLICATION_ID or else the class of WM_CLASS, and that class as name.
  // Windows that do not say which process they belong to are left out.
  static std::optional<RunningApplication> describe(Display* d, const Atoms& atoms, Window window) {
    auto pid = readCardinals(d, window, atoms.wmPid, XA_CARDINAL);
    if (pid.empty() || pid[0] == 0 || pid[0] > 0x7fffffff) return std::nullopt;
    RunningApplication app;
    app.processIdentifier = static_cast<pid_t>(pid[0]);
    XClassHint hint{};
    if (XGetClassHint(d, window, &hint)) {
      if (hint.res_class && *hint.res_class) app.localizedName = hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    app.bundleIdentifier = readUtf8(d, window, atoms.gtkApplicationId, atoms.utf8String);
    if (!app.bundleIdentifier) app.bundleIdentifier = app.localizedName;
    return app;
  }
};

}  // namespace

std::unique_ptr<Workspace> makeWorkspace() { return std::make_unique<X11Workspace>(); }

}  // namespace orvane::platform
