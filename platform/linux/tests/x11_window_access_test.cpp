// The window access over a real X server, with the test acting as the window
// manager: it publishes the client lists, the active window and the frame
// extents itself, and owns no window-manager selection, so moves configure the
// windows directly.
// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
// clang-format on

#include <cstdlib>
#include <cstring>

#include "platform/window_services.h"
#include "support/x_canvas.h"
#include "support/xvfb.h"

namespace orvane::platform {
namespace {

using test::XPoint2;

class X11WindowAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = std::make_unique<test::Xvfb>(800, 600);
    canvas_ = std::make_unique<test::XCanvas>(xvfb_->display());
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    services_ = makeWindowServices();
  }

  Display* d() { return canvas_->display(); }
  Atom atom(const char* name) { return XInternAtom(d(), name, False); }
  Workspace& workspace() { return *services_.workspace; }
  Accessibility& ax() { return *services_.accessibility; }

  Window client(unsigned long pid, int x, int y, int width, int height) {
    Window w = canvas_->window(x, y, width, height, {10, 20, 30});
    XChangeProperty(d(), w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XSync(d(), False);
    return w;
  }
  void setCardinals(Window w, const char* property, Atom type, std::vector<unsigned long> items) {
    XChangeProperty(d(), w, atom(property), type, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(items.data()), int(items.size()));
    XSync(d(), False);
  }
  void setText(Window w, Atom property, Atom type, const std::string& text) {
    XChangeProperty(d(), w, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    XSync(d(), False);
  }
  // Bottom to top; the active window.
  void publish(std::vector<unsigned long> stacking, unsigned long active) {
    const Window root = DefaultRootWindow(d());
    setCardinals(root, "_NET_CLIENT_LIST", XA_WINDOW, stacking);
    setCardinals(root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, stacking);
    setCardinals(root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {active});
  }
  ElementRef focusedWindow(pid_t pid) {
    auto value = ax().copyAttributeValue(ax().applicationElement(pid), "AXFocusedWindow");
    auto* window = std::get_if<ElementRef>(&value);
    return window ? *window : nullptr;
  }
  XPoint2 rootPosition(Window w) {
    Window child;
    int x = 0, y = 0;
    XTranslateCoordinates(d(), w, DefaultRootWindow(d()), 0, 0, &x, &y, &child);
    return {x, y};
  }
  std::unique_ptr<test::Xvfb> xvfb_;
  std::unique_ptr<test::XCanvas> canvas_;
  WindowServices services_;
};

TEST_F(X11WindowAccessTest, TheActiveWindowElseTheProcesssTopmostClient) {
  const Window lower = client(100, 10, 20, 50, 40);
  const Window upper = client(100, 200, 30, 120, 80);
  const Window other = client(200, 400, 300, 60, 60);
  // Decorations as a window manager would declare them: left, right, top, bottom.
  setCardinals(upper, "_NET_FRAME_EXTENTS", XA_CARDINAL, {2, 3, 20, 4});
  setText(upper, atom("_NET_WM_NAME"), atom("UTF8_STRING"), "Grüße");
  setText(other, XA_WM_NAME, XA_STRING, "caf\xe9");
  publish({lower, upper, other}, other);

  const ElementRef mine = focusedWindow(100);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(ax().copyAttributeValue(mine, "AXPosition"), AttributeValue(Point{198, 10}));
  EXPECT_EQ(ax().copyAttributeValue(mine, "AXSize"), AttributeValue(Size{125, 104}));
  EXPECT_EQ(ax().copyAttributeValue(mine, "AXTitle"), AttributeValue(Text{"Grüße"}));
  // Read again, later: the same answers, asked for anew.
  EXPECT_EQ(ax().copyAttributeValue(mine, "AXPosition"), AttributeValue(Point{198, 10}));

  const ElementRef active = focusedWindow(200);
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(ax().copyAttributeValue(active, "AXTitle"), AttributeValue(Text{"café"}));
  EXPECT_EQ(ax().copyAttributeValue(active, "AXPosition"), AttributeValue(Point{400, 300}));

  EXPECT_EQ(focusedWindow(300), nullptr);  // a process without a client
  EXPECT_EQ(ax().copyAttributeValue(ax().applicationElement(100), "AXTitle"), AttributeValue{});
}

// The focused-window read right after the frontmost application takes that
// answer; any later one asks the server again.
TEST_F(X11WindowAccessTest, AFrontmostAnswerServesOnlyTheReadRightAfterIt) {
  const Window first = client(100, 10, 10, 30, 30);
  const Window second = client(100, 300, 10, 30, 30);
  publish({second, first}, first);
  ASSERT_EQ(workspace().frontmostApplication()->processIdentifier, 100);
  const ElementRef right = focusedWindow(100);
  EXPECT_EQ(ax().copyAttributeValue(right, "AXPosition"), AttributeValue(Point{10, 10}));

  ASSERT_EQ(workspace().frontmostApplication()->processIdentifier, 100);
  workspace().runningApplications();  // another call in between
  XDestroyWindow(d(), first);
  publish({second}, second);
  const ElementRef later = focusedWindow(100);
  EXPECT_EQ(ax().copyAttributeValue(later, "AXPosition"), AttributeValue(Point{300, 10}));
  EXPECT_EQ(ax().copyAttributeValue(right, "AXPosition"), AttributeValue{});  // gone

  // Another process's window becomes active: the next answers are about it.
  const Window third = client(300, 500, 400, 20, 20);
  publish({second, third}, third);
  ASSERT_EQ(workspace().frontmostApplication()->processIdentifier, 300);
  EXPECT_EQ(ax().copyAttributeValue(focusedWindow(300), "AXPosition"),
            AttributeValue(Point{500, 400}));
}

TEST_F(X11WindowAccessTest, WithoutAWindowManagerAMoveConfiguresTheWindow) {
  const Window w = client(100, 50, 50, 100, 100);
  setCardinals(w, "_NET_FRAME_EXTENTS", XA_CARDINAL, {1, 1, 10, 1});
  publish({w}, w);
  const ElementRef window = focusedWindow(100);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(ax().setAttributeValue(window, "AXPosition", Point{20.5, -3.4}), kAttributeSet);
  EXPECT_EQ(rootPosition(w), (XPoint2{22, 7}));  // the frame's corner at (21, -3)
  EXPECT_EQ(ax().copyAttributeValue(window, "AXSize"), AttributeValue(Size{102, 111}));
  EXPECT_NE(ax().setAttributeValue(window, "AXSize", Point{1, 1}), kAttributeSet);
  EXPECT_NE(ax().setAttributeValue(ax().applicationElement(100), "AXPosition", Point{1, 1}),
            kAttributeSet);

  XDestroyWindow(d(), w);
  XSync(d(), False);
  EXPECT_NE(ax().setAttributeValue(window, "AXPosition", Point{1, 1}), kAttributeSet);
  EXPECT_EQ(ax().copyAttributeValue(window, "AXTitle"), AttributeValue{});
}

}  // namespace
}  // namespace orvane::platform
