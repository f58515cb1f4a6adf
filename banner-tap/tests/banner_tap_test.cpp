#include "banner_tap.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake/fake_accessibility.h"
#include "fake/fake_main_queue.h"
#include "fake/fake_notification_source.h"
#include "fake/fake_workspace_events.h"

namespace orvane::banner_tap {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr pid_t kCenterPid = 321;
const platform::RunningApplication kCenter{kCenterPid, "com.apple.notificationcenterui", "NC"};
const platform::RunningApplication kMail{77, "com.apple.mail", "Mail"};

json ready() { return {{"event", "ready"}}; }
json reconnected() { return {{"event", "reconnected"}}; }
json error(const std::string& message) { return {{"event", "error"}, {"message", message}}; }
json activated(const std::string& id) { return {{"event", "app_activated"}, {"bundleID", id}}; }
const json kNotFound = error("Notification Center process not found");
const json kWaiting = error("Waiting for Notification Center to launch");

struct Program {
  fake::FakeMainQueue queue;
  fake::FakeWorkspaceEvents workspace;
  fake::FakeNotificationSource source;
  fake::FakeAccessibility ax;
  std::vector<json> lines;
  std::optional<int> endStatus;
  BannerTap tap{queue,
                workspace,
                source,
                ax,
                [this](std::string_view line) { lines.push_back(json::parse(line)); },
                [this](int status) { endStatus = status; }};
};

using Step = std::function<void(Program&)>;
Step running(std::optional<pid_t> pid) {
  return [pid](Program& p) { p.source.setRunning(pid); };
}
Step start() {
  return [](Program& p) { p.tap.start(); };
}
Step launch(platform::RunningApplication app = kCenter) {
  return [app](Program& p) { p.workspace.launch(app); };
}
Step terminate(platform::RunningApplication app = kCenter) {
  return [app](Program& p) { p.workspace.terminate(app); };
}
Step activate(platform::RunningApplication app) {
  return [app](Program& p) { p.workspace.activate(app); };
}
Step advance(std::chrono::milliseconds step) {
  return [step](Program& p) { p.queue.advance(step); };
}
Step failCreate(int code) {
  return [code](Program& p) { p.source.failCreate(code); };
}
Step failAdd(int code) {
  return [code](Program& p) { p.source.failAdd(code); };
}
Step succeed() {
  return [](Program& p) { p.source.succeed(); };
}
// Checks the lines so far, so a case can say when each one came.
Step expectLines(size_t count) {
  return
      [count](Program& p) { EXPECT_EQ(p.lines.size(), count) << "at t=" << p.queue.now().count(); };
}

struct LifecycleCase {
  std::string name;
  std::vector<Step> steps;
  std::vector<json> lines;
  size_t observers;  // observers that exist afterwards, each on the main loop
};

// CTest lists each case by its name.
void PrintTo(const LifecycleCase& c, std::ostream* os) { *os << c.name; }

class Lifecycle : public testing::TestWithParam<LifecycleCase> {};

TEST_P(Lifecycle, WritesTheLinesOfEachSequence) {
  Program program;
  for (const auto& step : GetParam().steps) step(program);
  EXPECT_EQ(program.lines, GetParam().lines);
  EXPECT_EQ(program.source.observerCount(), GetParam().observers);
  EXPECT_EQ(program.source.scheduledCount(), GetParam().observers);
  EXPECT_EQ(program.tap.watcher().isAttached(), GetParam().observers == 1);
  EXPECT_FALSE(program.endStatus);
}

const platform::RunningApplication kNoIdentifier{55, std::nullopt, "Unnamed"};

INSTANTIATE_TEST_SUITE_P(
    Sequences, Lifecycle,
    testing::Values(
        LifecycleCase{"RunningAtStart", {running(kCenterPid), start()}, {ready()}, 1},
        LifecycleCase{"NotRunningAtStart", {running({}), start()}, {kNotFound, kWaiting}, 0},
        LifecycleCase{"ObserverCreationFails",
                      {running(kCenterPid), failCreate(-25204), start()},
                      {error("AXObserverCreate failed (-25204)"), kWaiting},
                      0},
        LifecycleCase{"NoObserverDespiteSuccess",
                      {running(kCenterPid), failCreate(0), start()},
                      {error("AXObserverCreate failed (0)"), kWaiting},
                      0},
        LifecycleCase{"RegistrationFailsWithNegativeCode",
                      {running(kCenterPid), failAdd(-25205), start()},
                      {error("AXObserverAddNotification failed (-25205)"), kWaiting},
                      0},
        LifecycleCase{"QuitWritesNothingAndRelaunchReconnectsAfterOneSecond",
                      {running(kCenterPid), start(), terminate(), running({}), expectLines(1),
                       launch(), running(kCenterPid), advance(999ms), expectLines(1), advance(1ms)},
                      {ready(), reconnected()},
                      1},
        LifecycleCase{"LaunchWhileAttachedLeavesOneObserver",
                      {running(kCenterPid), start(), launch(), advance(1s)},
                      {ready(), reconnected()},
                      1},
        LifecycleCase{
            "TwoLaunchesGiveTwoAttemptsEachOneSecondLater",
            {running(kCenterPid), start(), launch(), advance(300ms), launch(), advance(700ms),
             expectLines(2), advance(299ms), expectLines(2), advance(1ms)},
            {ready(), reconnected(), reconnected()},
            1},
        LifecycleCase{"FailedReattachIsNotRetried",
                      {running({}), start(), launch(), advance(1s), advance(1h)},
                      {kNotFound, kWaiting, kNotFound},
                      0},
        LifecycleCase{"NextLaunchAfterAFailedReattachTriesAgain",
                      {running(kCenterPid), start(), failAdd(-1), launch(), advance(1s), succeed(),
                       launch(), advance(1s)},
                      {ready(), error("AXObserverAddNotification failed (-1)"), reconnected()},
                      1},
        LifecycleCase{"OtherApplicationsDoNotTouchTheWatcher",
                      {running(kCenterPid), start(), terminate(kMail), launch(kMail), advance(5s)},
                      {ready()},
                      1},
        LifecycleCase{
            "ActivationsAreReportedAlsoWhileDetached",
            {running({}), start(), activate(kNoIdentifier), activate(kMail), activate(kCenter)},
            {kNotFound, kWaiting, activated("com.apple.mail"),
             activated("com.apple.notificationcenterui")},
            0},
        LifecycleCase{"TerminateWhileDetachedChangesNothing",
                      {running({}), start(), terminate(), terminate()},
                      {kNotFound, kWaiting},
                      0}),
    [](const auto& info) { return info.param.name; });

TEST(Watcher, DetachAfterAFailedAttachForgetsTheApplicationElement) {
  Program program;
  program.source.setRunning(kCenterPid);
  program.source.failAdd(-25200);
  program.tap.start();
  EXPECT_TRUE(program.tap.watcher().hasAppElement());
  EXPECT_FALSE(program.tap.watcher().isAttached());
  program.workspace.terminate(kCenter);
  EXPECT_FALSE(program.tap.watcher().hasAppElement());
}

TEST(Watcher, OnlyCreatedElementsAreWalked) {
  Program program;
  program.source.setRunning(kCenterPid);
  program.tap.start();
  auto banner = program.ax.element(
      {{"AXRole", fake::text("AXGroup")}, {"AXDescription", fake::text("Mail, Hello")}});
  auto container =
      program.ax.element({{"AXChildren", fake::FakeAccessibility::elements({banner})}});
  program.source.raise(container, "AXCreated");
  program.source.raise(container, "AXValueChanged");  // not registered: never delivered
  EXPECT_EQ(program.lines,
            (std::vector<json>{ready(), {{"event", "notification"}, {"appName", "Mail"}}}));
}

TEST(Watcher, PostedNotificationsGiveOneLineEach) {
  Program program;
  program.source.setRunning(kCenterPid);
  program.tap.start();
  program.source.post({"Mail", "New mail", "<b>From</b> Ann &amp; Bob", std::nullopt});
  program.source.post({"", "Reminder", "", "org.example.Tasks"});
  program.source.post({"", "Just text", "", std::nullopt});
  program.source.post({"", "", "", std::nullopt});
  EXPECT_EQ(
      program.lines,
      (std::vector<json>{
          ready(),
          {{"event", "notification"}, {"appName", "Mail"}, {"body", "New mail\nFrom Ann & Bob"}},
          {{"event", "notification"}, {"appName", "org.example.Tasks"}, {"body", "Reminder"}},
          {{"event", "notification_body"}, {"body", "Just text"}}}));
}

TEST(Watcher, NothingArrivesAfterDetaching) {
  Program program;
  program.source.setRunning(kCenterPid);
  program.tap.start();
  program.workspace.terminate(kCenter);
  program.source.post({"Mail", "Lost", "", std::nullopt});
  EXPECT_EQ(program.lines, std::vector<json>{ready()});
}

TEST(SourceLost, AtStartUpOnlyTheErrorIsWrittenAndTheProgramEnds) {
  Program program;
  program.source.setRunning(kCenterPid);
  program.source.lose("session bus lost");
  program.tap.start();
  EXPECT_EQ(program.lines, std::vector<json>{error("session bus lost")});
  EXPECT_EQ(program.endStatus, 0);
  EXPECT_EQ(program.workspace.handlerCount(platform::WorkspaceNotification::didLaunchApplication),
            0u);
}

TEST(SourceLost, LaterTheErrorFollowsWhatCameBeforeAndTheProgramEnds) {
  Program program;
  program.source.setRunning(kCenterPid);
  program.tap.start();
  program.source.lose("session bus lost");
  EXPECT_EQ(program.lines, (std::vector<json>{ready(), error("session bus lost")}));
  EXPECT_EQ(program.endStatus, 0);
}

}  // namespace
}  // namespace orvane::banner_tap
