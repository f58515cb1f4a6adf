// The workspace over a real X server, with the test acting as the window
// manager: it publishes the client list and the clients' properties itself.
// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on

#include <cstdlib>

#include "platform/workspace.h"
#include "support/x_canvas.h"
#include "support/xvfb.h"

namespace orvane::platform {
namespace {

// Each test gets its own Xvfb at 320x240 and a canvas connection to it. The test then plays the
// window manager by hand.
class X11WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = std::make_unique<test::Xvfb>(320, 240);
    canvas_ = std::make_unique<test::XCanvas>(xvfb_->display());
    // DISPLAY is pointed at this server, so that code opening the display named by DISPLAY reaches
    // it rather than any other server.
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
  }

  Display* d() { return canvas_->display(); }
  Atom atom(const char* name) { return XInternAtom(d(), name, False); }

  // Gives a 10x10 window WM_CLASS (instance name, class) and, when given, _NET_WM_PID and
  // _GTK_APPLICATION_ID. The pid is an unsigned long because Xlib takes format-32 property items
  // as long-sized values.
  Window client(std::optional<unsigned long> pid, const char* name, const char* klass,
                const char* gtkApplicationId = nullptr) {
    Window w = canvas_->window(0, 0, 10, 10, {1, 2, 3});
    if (pid) {
      XChangeProperty(d(), w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&*pid), 1);
    }
    XClassHint hint{const_cast<char*>(name), const_cast<char*>(klass)};
    XSetClassHint(d(), w, &hint);
    if (gtkApplicationId) {
      XChangeProperty(d(), w, atom("_GTK_APPLICATION_ID"), atom("UTF8_STRING"), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(gtkApplicationId),
                      int(strlen(gtkApplicationId)));
    }
    // The properties must be on the server before the workspace reads them over its own
    // connection.
    XSync(d(), False);
    return w;
  }

  // Replaces the root's client list and active window as a window manager would. Passing None
  // stores 0 as the active window.
  void publish(std::vector<unsigned long> clients, unsigned long active) {
    XChangeProperty(d(), DefaultRootWindow(d()), atom("_NET_CLIENT_LIST"), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(clients.data()),
                    int(clients.size()));
    XChangeProperty(d(), DefaultRootWindow(d()), atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&active), 1);
    XSync(d(), False);
  }

  std::unique_ptr<test::Xvfb> xvfb_;
  std::unique_ptr<test::XCanvas> canvas_;
};

// Expected: gedit (pid 200) comes first, since it leads the client list, with its id taken from
// _GTK_APPLICATION_ID. XTerm (pid 100) has no such id and gets its class instead. The second xterm
// shares pid 100 and adds nothing. The window without a pid, and the destroyed one, yield no
// entry.
TEST_F(X11WorkspaceTest, ListsOneApplicationPerProcessInClientListOrder) {
  const Window terminal = client(100, "xterm", "XTerm");
  const Window editor = client(200, "gedit", "Gedit", "org.gnome.gedit");
  const Window secondTerminal = client(100, "xterm", "XTerm");
  const Window noPid = client(std::nullopt, "odd", "Odd");
  const Window gone = client(300, "gone", "Gone");
  XDestroyWindow(d(), gone);
  XSync(d(), False);
  publish({editor, terminal, secondTerminal, noPid, gone}, terminal);

  auto workspace = makeWorkspace();
  EXPECT_EQ(workspace->runningApplications(),
            (std::vector<RunningApplication>{{200, "org.gnome.gedit", "Gedit"},
                                             {100, "XTerm", "XTerm"}}));
  EXPECT_EQ(workspace->frontmostApplication(), (RunningApplication{100, "XTerm", "XTerm"}));

  // A remaining client does not make its process frontmost once no window is active.
  publish({editor}, None);
  EXPECT_EQ(workspace->frontmostApplication(), std::nullopt);
}

// No server is expected at display :65002, so both queries must come back empty.
TEST(X11Workspace, EmptyWithoutADisplayOrAWindowManager) {
  setenv("DISPLAY", ":65002", 1);
  auto workspace = makeWorkspace();
  EXPECT_TRUE(workspace->runningApplications().empty());
  EXPECT_EQ(workspace->frontmostApplication(), std::nullopt);

  // The same workspace is asked again on a live server with no _NET_CLIENT_LIST, and the list must
  // still be empty.
  test::Xvfb xvfb(320, 240);  // a display without a window manager: no client list
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  EXPECT_TRUE(workspace->runningApplications().empty());
}

}  // namespace
}  // namespace orvane::platform
