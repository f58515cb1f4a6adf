// A test client for the addon's tests: one top-level window with the title,
// class, position and size given on the command line, in a process of its
// own (so its _NET_WM_PID is its own). It writes "mapped <id>" once the
// window is mapped and "active" whenever the window manager makes it the
// active window. Commands on standard input, one a line:
//   activate   ask the window manager to activate the window
//   report     answer "frame <x> <y> <width> <height>": the window's frame
//              (decorations included) in root coordinates, read with Xlib
// End of input ends the program.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Set once at the start of main and shared by every helper below.
Display* display;
Window root;

// The False argument makes the server create an atom it has not seen yet, rather than answering
// None.
Atom atom(const char* name) { return XInternAtom(display, name, False); }

Window activeWindow() {
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  Window active = None;
  // Reads one 32-bit WINDOW item. If the property is missing, has another type or holds a count
  // other than 1, the result is None, which never matches the created window.
  if (XGetWindowProperty(display, root, atom("_NET_ACTIVE_WINDOW"), 0, 1, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) == Success &&
      data && count == 1) {
    // Xlib returns format-32 data as an array of long, hence the cast through unsigned long.
    active = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[0]);
  }
  if (data) XFree(data);
  return active;
}

void say(const std::string& line) {
  std::string text = line + "\n";
  (void)!write(1, text.data(), text.size());
}

void clientMessage(Window w, Atom type, long a, long b, long c) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = a;
  event.xclient.data.l[1] = b;
  event.xclient.data.l[2] = c;
  // The substructure masks on the root are what lets a window manager receive this request. The
  // flush is needed because the main loop may next block in poll.
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

void report(Window w) {
  Window child;
  int x = 0, y = 0;
  // Gives the root position of w's own origin, inside its border.
  XTranslateCoordinates(display, w, root, 0, 0, &x, &y, &child);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, w, &attributes);
  long extents[4] = {0, 0, 0, 0};
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  // The extents are left, right, top and bottom. If the property is absent they stay 0, and the
  // frame is just the window plus its border.
  if (XGetWindowProperty(display, w, atom("_NET_FRAME_EXTENTS"), 0, 4, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data && count == 4) {
    std::memcpy(extents, data, sizeof extents);
  }
  if (data) XFree(data);
  const int b = attributes.border_width;
  // For example, a window at 110, 130 with border 0, size 300 by 200 and extents 2, 2, 28, 2 is
  // reported as "frame 108 102 304 230".
  say("frame " + std::to_string(x - b - extents[0]) + " " + std::to_string(y - b - extents[2]) +
      " " + std::to_string(attributes.width + 2 * b + extents[0] + extents[1]) + " " +
      std::to_string(attributes.height + 2 * b + extents[2] + extents[3]));
}

}  // namespace

int main(int argc, char** argv) {
  display = XOpenDisplay(nullptr);
  if (!display) return 2;
  root = DefaultRootWindow(display);

  const char* title = "test window";
  const char* latin1Title = nullptr;  // WM_NAME only, in Latin-1
  const char* klass = "TestWindow";
  int x = 100, y = 100, width = 300, height = 200;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the following argument and skips over it, or gives "" when there is none, so a
    // trailing "--x" sets 0 through atoi. Unknown arguments are ignored.
    auto next = [&] { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--title") title = next();
    if (arg == "--no-title") title = nullptr;
    // Clears the UTF-8 title so that only WM_NAME is set.
    if (arg == "--latin1-title") title = nullptr, latin1Title = next();
    if (arg == "--class") klass = next();
    if (arg == "--no-class") klass = nullptr;
    if (arg == "--x") x = std::atoi(next());
    if (arg == "--y") y = std::atoi(next());
    if (arg == "--width") width = std::atoi(next());
    if (arg == "--height") height = std::atoi(next());
  }

  XSetWindowAttributes attributes{};
  attributes.background_pixel = 0x3060c0;
  attributes.event_mask = StructureNotifyMask;
  Window w = XCreateWindow(display, root, x, y, static_cast<unsigned>(width),
                           static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  // PropertyNotify on the root is how changes to _NET_ACTIVE_WINDOW arrive, while
  // StructureNotifyMask on w brings its MapNotify.
  XSelectInput(display, root, PropertyChangeMask);
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(display, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  if (title) {
    XChangeProperty(display, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), int(std::strlen(title)));
  }
  if (latin1Title) {
    // Given in UTF-8 (as arguments come); stored as Latin-1.
    std::string latin1;
    for (const char* p = latin1Title; *p; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      // A 110xxxxx lead byte followed by a byte joins two-byte UTF-8 into one byte. For example,
      // C3 A9 becomes E9. Any other byte is copied unchanged, and the p[1] test keeps the loop
      // from reading past the terminator.
      if ((c & 0xe0) == 0xc0 && p[1]) {
        latin1.push_back(static_cast<char>(((c & 0x1f) << 6) | (p[1] & 0x3f)));
        ++p;
      } else {
        latin1.push_back(static_cast<char>(c));
      }
    }
    XChangeProperty(display, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(latin1.data()), int(latin1.size()));
  }
  if (klass) {
    XClassHint hint{const_cast<char*>("test-window"), const_cast<char*>(klass)};
    XSetClassHint(display, w, &hint);
  }
  // The position is the user's: the window manager keeps it.
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x, hints.y = y, hints.width = width, hints.height = height;
  XSetWMNormalHints(display, w, &hints);
  XMapWindow(display, w);
  XFlush(display);

  bool wasActive = false;
  std::string input;
  for (;;) {
    // Xlib may already hold read events in its queue, which poll on the socket would not report,
    // so the queue is drained first.
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && event.xmap.window == w) {
        say("mapped " + std::to_string(w));
      }
      // Only a change from not active to active prints "active". Repeated changes while it stays
      // active are silent.
      if (event.type == PropertyNotify || event.type == MapNotify) {
        const bool active = activeWindow() == w;
        if (active && !wasActive) say("active");
        wasActive = active;
      }
    }
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {0, POLLIN, 0}};
    // A failed poll, such as one interrupted by a signal, is simply retried.
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents & (POLLHUP | POLLERR)) return 3;
    if (fds[1].revents) {
      char buffer[256];
      const ssize_t n = read(0, buffer, sizeof buffer);
      // End of input or a read error leaves the loop, and the program exits with 0.
      if (n <= 0) break;
      input.append(buffer, static_cast<size_t>(n));
      // A partial line stays in input until its newline arrives. Unrecognised commands are
      // ignored.
      for (size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1)) {
        const std::string command = input.substr(0, end);
        // The data are source indication 2 (a pager, in EWMH terms) and CurrentTime as the
        // timestamp.
        if (command == "activate") clientMessage(w, atom("_NET_ACTIVE_WINDOW"), 2, CurrentTime, 0);
        if (command == "report") report(w);
      }
    }
  }
  XCloseDisplay(display);
  return 0;
}
