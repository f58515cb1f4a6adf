// gtest before Xlib, whose macros (None, Bool) clash with gtest's names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/session_bus.h"
#include "support/xvfb.h"

namespace orvane::banner_tap {
namespace {

using nlohmann::json;
using Env = std::map<std::string, std::optional<std::string>>;
using namespace std::chrono_literals;

json notification(const std::string& appName, std::optional<std::string> body = {}) {
  json line{{"event", "notification"}, {"appName", appName}};
  if (body) line["body"] = *body;
  return line;
}
json bodyOnly(const std::string& body) { return {{"event", "notification_body"}, {"body", body}}; }
json error(const std::string& message) { return {{"event", "error"}, {"message", message}}; }
const json kReady{{"event", "ready"}};
const json kReconnected{{"event", "reconnected"}};

Env withoutDisplay(const test::SessionBus& bus) {
  Env env = bus.env();
  env["DISPLAY"] = std::nullopt;
  return env;
}

std::optional<json> nextEvent(test::ChildProcess& tap,
                              std::chrono::milliseconds timeout = test::scaled(10s)) {
  auto line = tap.readLine(timeout);
  if (!line) return std::nullopt;
  return json::parse(*line, nullptr, false);
}

// The test notification daemon, owning the name once constructed.
class Daemon {
 public:
  explicit Daemon(const Env& env, std::vector<std::string> args = {})
      : process_(TEST_NOTIFICATION_DAEMON, args, env) {
    ready_ = process_.readLine(test::scaled(10s)) == "ready";
  }
  bool ready() const { return ready_; }
  test::ChildProcess& process() { return process_; }

 private:
  test::ChildProcess process_;
  bool ready_ = false;
};

// A client of the bus that sends Notify calls, as any application would.
class Client {
 public:
  explicit Client(const std::string& address) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    sd_bus_start(bus_);
  }
  ~Client() { sd_bus_flush_close_unref(bus_); }

  // Sends one call; with `wait`, returns once the daemon has answered it.
  bool notify(const std::string& appName, const std::string& summary, const std::string& body,
              bool wait = true) {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &m, "org.freedesktop.Notifications",
                                           "/org/freedesktop/Notifications",
                                           "org.freedesktop.Notifications", "Notify");
    if (r >= 0) {
      r = sd_bus_message_append(m, "susssasa{sv}i", appName.c_str(), 0u, "", summary.c_str(),
                                body.c_str(), 0, 0, -1);
    }
    if (r >= 0 && !wait) r = sd_bus_message_set_expect_reply(m, 0);
    if (r >= 0)
      r = wait ? sd_bus_call(bus_, m, 0, nullptr, nullptr) : sd_bus_send(bus_, m, nullptr);
    sd_bus_message_unref(m);
    return r >= 0;
  }
  bool flush() { return sd_bus_flush(bus_) >= 0; }

 private:
  sd_bus* bus_ = nullptr;
};

test::RunResult notifySend(const Env& env, const std::vector<std::string>& args) {
  return test::runProgram(test::onPath("notify-send"), args, env);
}

test::RunResult gdbusNotify(const Env& env, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"call",          "--session",
                                  "--dest",        "org.freedesktop.Notifications",
                                  "--object-path", "/org/freedesktop/Notifications",
                                  "--method",      "org.freedesktop.Notifications.Notify"};
  all.insert(all.end(), args.begin(), args.end());
  return test::runProgram(test::onPath("gdbus"), all, env);
}

struct Sent {
  std::string name;
  std::function<test::RunResult(const Env&)> send;
  std::optional<json> line;  // nothing: the call gives no line
};

TEST(BannerTapProcess, WaitsForTheDaemonThenReportsEachNotifyOnce) {
  test::SessionBus bus;
  const Env env = withoutDisplay(bus);
  test::ChildProcess tap(BANNER_TAP, {}, env);
  EXPECT_EQ(nextEvent(tap), error("Notification Center process not found"));
  EXPECT_EQ(nextEvent(tap), error("Waiting for Notification Center to launch"));

  Daemon daemon(env);
  ASSERT_TRUE(daemon.ready());
  EXPECT_EQ(nextEvent(tap), kReconnected);

  auto viaNotifySend = [](std::vector<std::string> args) {
    return [args](const Env& e) { return notifySend(e, args); };
  };
  auto viaGdbus = [](std::vector<std::string> args) {
    return [args](const Env& e) { return gdbusNotify(e, args); };
  };
  const std::vector<Sent> cases = {
      {"markup and entities",
       viaNotifySend({"-a", "Mail", "New mail", "<b>From</b> Ann &amp; Bob &lt;b&gt;"}),
       notification("Mail", "New mail\nFrom Ann & Bob <b>")},
      {"summary only, default name", viaNotifySend({"Summary only"}),
       notification("notify-send", "Summary only")},
      {"link, emphasis and image",
       viaNotifySend({"-a", "Chat", "Hi",
                      "<a href=\"https://x.test/?a=1&amp;b=2\">link</a> <i>it</i>"
                      "<img src=\"x.png\" alt=\"pic\"/>."}),
       notification("Chat", "Hi\nlink it.")},
      {"markup that is not well formed, unknown entities",
       viaNotifySend({"-a", "Odd", "S", "<b>open &unknown; &#xD800; a < b <i"}),
       notification("Odd", "S\nopen &unknown; &#xD800; a < b <i")},
      {"odd Unicode",
       viaNotifySend({"-a", "\u202EUni", "\u200B", "e\u0301 \U0001F469\u200D\U0001F4BB \uFEFF"}),
       notification("\u202EUni", "\u200B\ne\u0301 \U0001F469\u200D\U0001F4BB \uFEFF")},
      {"desktop entry in place of the name",
       viaGdbus({"", "0", "", "Sum", "", "[]", "{'desktop-entry': <'org.example.App'>}", "5000"}),
       notification("org.example.App", "Sum")},
      {"desktop entry of another type",
       viaGdbus({"", "0", "", "Typed", "", "[]", "{'desktop-entry': <42>}", "5000"}),
       bodyOnly("Typed")},
      {"text without a name", viaGdbus({"", "0", "", "Only text", "", "[]", "{}", "5000"}),
       bodyOnly("Only text")},
      {"neither name nor text", viaGdbus({"", "0", "", "", "", "[]", "{}", "5000"}), std::nullopt},
      {"wrong signature", viaGdbus({"just", "two"}), std::nullopt},
  };
  Client marker(bus.address());
  for (const auto& sent : cases) {
    SCOPED_TRACE(sent.name);
    sent.send(env);
    // A call after each one shows that nothing else came in between.
    ASSERT_TRUE(marker.notify("Marker", sent.name, ""));
    if (sent.line) {
      EXPECT_EQ(nextEvent(tap), *sent.line);
    }
    EXPECT_EQ(nextEvent(tap), notification("Marker", sent.name));
  }
}

TEST(BannerTapProcess, FollowsTheDaemonWhenItIsReplacedOrQuits) {
  test::SessionBus bus;
  const Env env = withoutDisplay(bus);
  auto first = std::make_unique<Daemon>(env);
  ASSERT_TRUE(first->ready());
  test::ChildProcess tap(BANNER_TAP, {}, env);
  EXPECT_EQ(nextEvent(tap), kReady);
  Client client(bus.address());

  // Another daemon takes the name over: the first one quits.
  Daemon second(env, {"--replace"});
  ASSERT_TRUE(second.ready());
  EXPECT_EQ(first->process().wait(test::scaled(10s)), 0);
  EXPECT_EQ(nextEvent(tap), kReconnected);
  for (const std::string text : {"one", "two"}) {
    ASSERT_TRUE(client.notify("App", text, ""));
    EXPECT_EQ(nextEvent(tap), notification("App", text));
  }

  // The daemon quits and a new one starts.
  second.process().kill(SIGTERM);
  second.process().wait();
  Daemon third(env);
  ASSERT_TRUE(third.ready());
  EXPECT_EQ(nextEvent(tap), kReconnected);
  ASSERT_TRUE(client.notify("App", "three", ""));
  EXPECT_EQ(nextEvent(tap), notification("App", "three"));
}

// A watcher that has attached to a running daemon, on a bus of its own and
// without a display. The daemon has said it is ready before the watcher starts.
class BannerTapAttached : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon.ready());
    ASSERT_EQ(nextEvent(tap), kReady);
  }

  test::SessionBus bus;
  const Env env = withoutDisplay(bus);
  Daemon daemon{env};
  test::ChildProcess tap{BANNER_TAP, {}, env};
};

TEST_F(BannerTapAttached, ABurstIsReportedWholeAndInOrder) {

  Client client(bus.address());
  const std::string big(1 << 20, 'x');
  ASSERT_TRUE(client.notify("Big", "1 MiB", big));
  constexpr int kBurst = 10000;
  for (int i = 0; i < kBurst; ++i)
    ASSERT_TRUE(client.notify("Burst", std::to_string(i), "", false));
  ASSERT_TRUE(client.flush());

  EXPECT_EQ(nextEvent(tap), notification("Big", "1 MiB\n" + big));
  for (int i = 0; i < kBurst; ++i) {
    auto event = nextEvent(tap);
    ASSERT_EQ(event, notification("Burst", std::to_string(i))) << "at " << i;
  }
  // A few copies of the largest line at most (and a sanitizer's shadow);
  // nothing piles up.
  EXPECT_LT(tap.peakResidentKb(), 128 * 1024);
}

TEST_F(BannerTapAttached, LosingTheBusEndsWithTheErrorAndStatusZero) {
  bus.kill();
  EXPECT_EQ(nextEvent(tap), error("session bus lost"));
  EXPECT_TRUE(tap.outputEnds());
  EXPECT_EQ(tap.wait(), 0);
}

// The daemon killed outright, not quitting: the watcher follows the next one.
TEST_F(BannerTapAttached, FollowsTheDaemonAfterItIsKilled) {
  Client client(bus.address());
  ASSERT_TRUE(client.notify("App", "before", ""));
  EXPECT_EQ(nextEvent(tap), notification("App", "before"));
  daemon.process().kill(SIGKILL);
  daemon.process().wait();
  Daemon next(env);
  ASSERT_TRUE(next.ready());
  EXPECT_EQ(nextEvent(tap), kReconnected);
  ASSERT_TRUE(client.notify("App", "after", ""));
  EXPECT_EQ(nextEvent(tap), notification("App", "after"));
}

// The program never reads its input: a host that floods it with a million
// lines of anything fills the pipe and nothing more.
TEST_F(BannerTapAttached, AFloodOnItsInputChangesNothing) {
  const std::string lines[] = {R"({"cmd":"quit"})", "\xff\xfe", std::string("{\0}", 3),
                               "{\"cmd\":\"start\"}\r", std::string(1000, '[')};
  std::string flood;
  for (int i = 0; i < 1'000'000; ++i) flood += lines[i % 5].substr(0, 40) + "\n";
  const size_t taken = tap.writeUntilStalled(flood, 200ms);
  EXPECT_LT(taken, flood.size());
  Client client(bus.address());
  ASSERT_TRUE(client.notify("App", "still here", ""));
  EXPECT_EQ(nextEvent(tap), notification("App", "still here"));
  EXPECT_LT(tap.peakResidentKb(), 64 * 1024);
}

TEST(BannerTapProcess, WithoutASessionBusTheErrorAndStatusZero) {
  auto run = test::runProgram(BANNER_TAP, {},
                              {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane/bus"},
                               {"DISPLAY", std::nullopt}});
  EXPECT_EQ(run.out, error("session bus lost").dump() + "\n");
  EXPECT_EQ(run.status, 0);
}

// The system call that `pid` is blocked in, from /proc.
long blockedSyscall(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  in >> number;
  return number;
}

TEST_F(BannerTapAttached, TerminationLeavesNoLineHalfWritten) {

  // A line far larger than the pipe holds: the program is still writing it
  // when the signal comes.
  Client client(bus.address());
  const std::string big(4 << 20, 'y');
  ASSERT_TRUE(client.notify("Big", "S", big));
  const auto deadline = std::chrono::steady_clock::now() + test::scaled(10s);
  auto writing = [&] {
    const long call = blockedSyscall(tap.pid());
    return call == SYS_write || call == SYS_writev;
  };
  while (!writing() && std::chrono::steady_clock::now() < deadline) {
    poll(nullptr, 0, 1);
  }
  tap.kill(SIGTERM);
  EXPECT_EQ(nextEvent(tap), notification("Big", "S\n" + big));
  EXPECT_TRUE(tap.outputEnds());
  EXPECT_EQ(tap.wait(), -1);  // ended by the signal
}

// Windows on a display with a window manager, and their activation as a
// pager asks for it.
class Desktop {
 public:
  explicit Desktop(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    root_ = DefaultRootWindow(display_);
    XSelectInput(display_, root_, PropertyChangeMask);
    XSync(display_, False);
  }
  ~Desktop() { XCloseDisplay(display_); }

  // Waits until `property` on the root window satisfies `done`. While it
  // does not, `nudge` is called every 100 ms.
  bool waitForRoot(const char* property, const std::function<bool(const std::vector<long>&)>& done,
                   const std::function<void()>& nudge = {}) {
    const Atom atom = XInternAtom(display_, property, False);
    const auto deadline = std::chrono::steady_clock::now() + test::scaled(10s);
    for (;;) {
      if (done(read(root_, atom))) return true;
      // Reading the property may have queued the very event we wait for.
      if (XPending(display_)) {
        while (XPending(display_)) {
          XEvent event;
          XNextEvent(display_, &event);
        }
        continue;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      const int waitMs = static_cast<int>(nudge ? std::min<long>(left.count(), 100) : left.count());
      if (poll(&p, 1, waitMs) == 0 && nudge) nudge();
    }
  }

  bool waitForWindowManager() {
    return waitForRoot("_OPENBOX_PID", [](const std::vector<long>& v) { return !v.empty(); });
  }

  // A managed window of the application `className` (and `applicationId`).
  Window window(const std::string& className,
                const std::optional<std::string>& applicationId = {}) {
    const Window w = map(className, applicationId);
    EXPECT_TRUE(isListed(w));
    return w;
  }

  // Now and then openbox leaves a map request it has read unhandled until
  // the next request reaches it: asking for the current desktop again is one
  // that changes nothing.
  bool isListed(Window w) {
    return waitForRoot(
        "_NET_CLIENT_LIST",
        [w](const std::vector<long>& clients) {
          return std::find(clients.begin(), clients.end(), static_cast<long>(w)) != clients.end();
        },
        [this] { request(root_, "_NET_CURRENT_DESKTOP", 0); });
  }

  void request(Window w, const char* message, long first) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display_, message, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
  }

 private:
  Window map(const std::string& className, const std::optional<std::string>& applicationId) {
    Window w = XCreateSimpleWindow(display_, root_, 10, 10, 100, 80, 0, 0, 0xffffff);
    XClassHint hint{const_cast<char*>("orvane-test"), const_cast<char*>(className.c_str())};
    XSetClassHint(display_, w, &hint);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(display_, w, &hints);
    const long pid = getpid();
    XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    if (applicationId) {
      XChangeProperty(display_, w, XInternAtom(display_, "_GTK_APPLICATION_ID", False),
                      XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(applicationId->data()),
                      static_cast<int>(applicationId->size()));
    }
    XMapWindow(display_, w);
    XFlush(display_);
    return w;
  }

 public:
  // Asks the window manager to activate `w` and waits until it has.
  bool activate(Window w) {
    request(w, "_NET_ACTIVE_WINDOW", 2);  // 2: from a pager
    return waitForRoot("_NET_ACTIVE_WINDOW", [w](const std::vector<long>& active) {
      return !active.empty() && active[0] == static_cast<long>(w);
    });
  }

 private:
  std::vector<long> read(Window w, Atom property) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> items;
    if (XGetWindowProperty(display_, w, property, 0, 1024, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
      auto* longs = reinterpret_cast<long*>(data);
      items.assign(longs, longs + count);
    }
    if (data) XFree(data);
    return items;
  }

  Display* display_;
  Window root_;
};

TEST(BannerTapProcess, ReportsTheApplicationsThatBecomeActive) {
  test::Xvfb xvfb(640, 480);
  test::SessionBus bus;
  Env env = bus.env();
  env["DISPLAY"] = xvfb.display();
  test::ChildProcess windowManager(test::onPath("openbox"), {"--sm-disable"}, env);
  auto ownedDesktop = std::make_unique<Desktop>(xvfb.display());
  Desktop& desktop = *ownedDesktop;
  ASSERT_TRUE(desktop.waitForWindowManager());
  const Window first = desktop.window("OrvaneFirst");
  const Window firstAgain = desktop.window("OrvaneFirst");
  const Window second = desktop.window("OrvaneSecond", "org.orvane.Second");
  ASSERT_TRUE(desktop.activate(second));

  Daemon daemon(env);
  ASSERT_TRUE(daemon.ready());
  test::ChildProcess tap(BANNER_TAP, {}, env);
  ASSERT_EQ(nextEvent(tap), kReady);

  auto activated = [](const std::string& id) {
    return json{{"event", "app_activated"}, {"bundleID", id}};
  };
  ASSERT_TRUE(desktop.activate(first));
  EXPECT_EQ(nextEvent(tap), activated("OrvaneFirst"));
  // Another window of the same application is no activation.
  ASSERT_TRUE(desktop.activate(firstAgain));
  ASSERT_TRUE(desktop.activate(second));
  EXPECT_EQ(nextEvent(tap), activated("org.orvane.Second"));
  ASSERT_TRUE(desktop.activate(first));
  EXPECT_EQ(nextEvent(tap), activated("OrvaneFirst"));

  // Banners still come while activations are reported, and after the
  // display has gone.
  Client client(bus.address());
  ASSERT_TRUE(client.notify("App", "with display", ""));
  EXPECT_EQ(nextEvent(tap), notification("App", "with display"));
  ownedDesktop.reset();
  windowManager.kill(SIGTERM);
  windowManager.wait();
  xvfb.kill();
  ASSERT_TRUE(client.notify("App", "display gone", ""));
  EXPECT_EQ(nextEvent(tap), notification("App", "display gone"));
}

}  // namespace
}  // namespace orvane::banner_tap
