/*
 * Tests the window_control functions against fake workspace and accessibility services. Desk sets
 * up two applications with one window each. Each test then changes the frontmost application,
 * empties or retypes attributes, or makes a window refuse writes. It checks the returned record,
 * the use count of the held reference and the attributes the fake ends up storing.
 */
#include "window_control.h"

#include <gtest/gtest.h>

#include "fake/fake_accessibility.h"
#include "fake/fake_workspace.h"

namespace orvane::pane_addon {
namespace {

using fake::FakeAccessibility;
using fake::text;
using platform::Point;
using platform::Size;

// Two applications with a window each; the editor is frontmost.
struct Desk {
  Desk() {
    workspace.launch({100, "org.example.Editor", "Editor"});
    workspace.launch({200, "org.example.Viewer", "Viewer"});
    // Pid 100 is the editor, so every test starts with the editor frontmost.
    workspace.activate(100);
    ax.setApplication(100, ax.element({{"AXFocusedWindow", editorWindow}}));
    ax.setApplication(200, ax.element({{"AXFocusedWindow", viewerWindow}}));
  }
  // The members are built in declaration order, and the two window initializers below call
  // ax.element, so ax must stay declared before them.
  fake::FakeWorkspace workspace;
  FakeAccessibility ax;
  platform::ElementRef editorWindow = ax.element({{"AXTitle", text("notes.txt")},
                                                  {"AXPosition", Point{10, 20}},
                                                  {"AXSize", Size{640, 480}}});
  platform::ElementRef viewerWindow = ax.element({{"AXTitle", text("photo")},
                                                  {"AXPosition", Point{-300, 5.5}},
                                                  {"AXSize", Size{200, 100}}});
  // Starts empty and plays the slot the module keeps for the held window.
  platform::ElementRef captured;
};

TEST(GetFocusedWindow, ReportsTheFrontmostApplicationsFocusedWindow) {
  Desk desk;
  EXPECT_EQ(getFocusedWindow(desk.workspace, desk.ax),
            (FocusedWindow{100, "notes.txt", 10, 20, 640, 480}));
  desk.workspace.activate(200);
  EXPECT_EQ(getFocusedWindow(desk.workspace, desk.ax),
            (FocusedWindow{200, "photo", -300, 5.5, 200, 100}));
}

TEST(GetFocusedWindow, NothingWithoutAnApplicationOrAReadableWindow) {
  Desk desk;
  // Pid 0 was never launched, so this is the case without a frontmost application.
  desk.workspace.activate(0);
  EXPECT_EQ(getFocusedWindow(desk.workspace, desk.ax), std::nullopt);

  desk.workspace.activate(100);
  // With the attribute emptied, readElement finds no window even though the application is
  // frontmost.
  FakeAccessibility::set(desk.ax.applicationElement(100), "AXFocusedWindow", {});
  EXPECT_EQ(getFocusedWindow(desk.workspace, desk.ax), std::nullopt);
  // A value of another kind is no window either.
  FakeAccessibility::set(desk.ax.applicationElement(100), "AXFocusedWindow",
                         FakeAccessibility::elements({desk.editorWindow}));
  EXPECT_EQ(getFocusedWindow(desk.workspace, desk.ax), std::nullopt);
}

// How the record is filled in when the window leaves attributes out.
TEST(GetFocusedWindow, FallbacksForMissingAttributes) {
  struct Case {
    const char* what;
    FakeAccessibility::Attributes window;
    std::optional<std::string> appName;
    FocusedWindow expected;
  };
  // Each case runs in a fresh workspace and fake, so no attribute carries over. The expected
  // record shows the title fallbacks and which coordinate pair drops to 0.
  const Case cases[] = {
      {"no title: the application's name",
       {{"AXPosition", Point{1, 2}}, {"AXSize", Size{3, 4}}}, "Editor",
       {100, "Editor", 1, 2, 3, 4}},
      {"no title and no name", {{"AXSize", Size{3, 4}}}, std::nullopt, {100, "Unknown", 0, 0, 3, 4}},
      {"an empty title stays empty", {{"AXTitle", text("")}}, "Editor", {100, "", 0, 0, 0, 0}},
      {"a title of another kind is none",
       {{"AXTitle", platform::AttributedText{"styled"}}}, "Editor", {100, "Editor", 0, 0, 0, 0}},
      {"no position: only that pair is 0",
       {{"AXTitle", text("t")}, {"AXSize", Size{300, 200}}}, "Editor", {100, "t", 0, 0, 300, 200}},
      {"no size: only that pair is 0",
       {{"AXTitle", text("t")}, {"AXPosition", Point{-5, 7}}}, "Editor", {100, "t", -5, 7, 0, 0}},
      {"position and size swapped in kind count as missing",
       {{"AXPosition", Size{1, 2}}, {"AXSize", Point{3, 4}}}, "Editor", {100, "Editor", 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A single application with pid 100, whose name is the only part that changes from case to
    // case.
    fake::FakeWorkspace workspace({{100, std::nullopt, c.appName}});
    workspace.activate(100);
    FakeAccessibility ax;
    // The case's window is nested as the application's AXFocusedWindow, the path getFocusedWindow
    // reads.
    ax.setApplication(100, ax.element({{"AXFocusedWindow", ax.element(c.window)}}));
    EXPECT_EQ(getFocusedWindow(workspace, ax), c.expected);
  }
}

TEST(TargetWindow, MovesTheWindowHeldAtCaptureNotTheCurrentOne) {
  Desk desk;
  // With nothing captured, the function answers false before any write is attempted.
  EXPECT_FALSE(moveTargetWindow(desk.ax, desk.captured, 100, 200));  // nothing held yet
  ASSERT_TRUE(captureTargetWindow(desk.workspace, desk.ax, desk.captured));
  // Changing the frontmost application after the capture must not change the target.
  desk.workspace.activate(200);
  EXPECT_TRUE(moveTargetWindow(desk.ax, desk.captured, 100, 200));
  EXPECT_EQ(desk.ax.copyAttributeValue(desk.editorWindow, "AXPosition"),
            platform::AttributeValue(Point{100, 200}));
  EXPECT_EQ(desk.ax.copyAttributeValue(desk.editorWindow, "AXSize"),
            platform::AttributeValue(Size{640, 480}));  // moving never resizes
  EXPECT_EQ(desk.ax.copyAttributeValue(desk.viewerWindow, "AXPosition"),
            platform::AttributeValue(Point{-300, 5.5}));
}

TEST(TargetWindow, HoldsExactlyOneReferenceAndLetsGoOfItOnce) {
  Desk desk;
  // Capturing adds exactly one reference to the element. A second capture releases the old one
  // before taking the new one, so the count stays at one more. Releasing brings it back to the
  // starting count.
  const long before = desk.editorWindow.use_count();
  ASSERT_TRUE(captureTargetWindow(desk.workspace, desk.ax, desk.captured));
  EXPECT_EQ(desk.editorWindow.use_count(), before + 1);
  ASSERT_TRUE(captureTargetWindow(desk.workspace, desk.ax, desk.captured));  // again: replaces
  EXPECT_EQ(desk.editorWindow.use_count(), before + 1);
  releaseTargetWindow(desk.captured);
  EXPECT_EQ(desk.editorWindow.use_count(), before);
  releaseTargetWindow(desk.captured);  // twice in a row is harmless
  EXPECT_EQ(desk.captured, nullptr);
}

TEST(TargetWindow, AFailedCaptureLeavesNothingHeld) {
  Desk desk;
  ASSERT_TRUE(captureTargetWindow(desk.workspace, desk.ax, desk.captured));
  const long held = desk.editorWindow.use_count();
  desk.workspace.activate(0);
  // The failed capture has already dropped the old reference. The move then has nothing to act on,
  // and the fake's sets() count stays 0.
  EXPECT_FALSE(captureTargetWindow(desk.workspace, desk.ax, desk.captured));
  EXPECT_EQ(desk.editorWindow.use_count(), held - 1);
  EXPECT_FALSE(moveTargetWindow(desk.ax, desk.captured, 1, 1));
  EXPECT_EQ(desk.ax.sets(), 0);
}

TEST(TargetWindow, AWindowThatRefusesStaysHeld) {
  Desk desk;
  ASSERT_TRUE(captureTargetWindow(desk.workspace, desk.ax, desk.captured));
  FakeAccessibility::refuse(desk.editorWindow, 3);  // gone
  EXPECT_FALSE(moveTargetWindow(desk.ax, desk.captured, 1, 2));
  EXPECT_EQ(desk.captured, desk.editorWindow);
  // Only a kAttributeSet answer counts as success, so making the fake answer with kAttributeSet
  // lets the move through again.
  FakeAccessibility::refuse(desk.editorWindow, platform::kAttributeSet);
  EXPECT_TRUE(moveTargetWindow(desk.ax, desk.captured, 1, 2));
}

TEST(MoveWindow, MovesTheFocusedWindowOfAnyProcess) {
  Desk desk;
  // Pid 200 is not frontmost and is moved anyway. Its size stays as it was.
  EXPECT_TRUE(moveWindow(desk.ax, 200, 7.5, -8));  // not frontmost
  EXPECT_EQ(desk.ax.copyAttributeValue(desk.viewerWindow, "AXPosition"),
            platform::AttributeValue(Point{7.5, -8}));
  EXPECT_EQ(desk.ax.copyAttributeValue(desk.viewerWindow, "AXSize"),
            platform::AttributeValue(Size{200, 100}));
  // Pid 300 was never given an application element, so no focused window is found.
  EXPECT_FALSE(moveWindow(desk.ax, 300, 1, 1));  // a process without windows
  FakeAccessibility::refuse(desk.viewerWindow, 4);
  EXPECT_FALSE(moveWindow(desk.ax, 200, 1, 1));
  EXPECT_EQ(desk.captured, nullptr);  // the held window is not touched
}

}  // namespace
}  // namespace orvane::pane_addon
