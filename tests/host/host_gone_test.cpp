// The host going away without a word: it closes its end of a program's
// standard output, or of both pipes, whatever the program is doing at that
// moment. Every program then ends with status 0 at once, also one that had
// nothing to write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/child_process.h"
#include "support/session_bus.h"
#include "support/x_canvas.h"
#include "support/xvfb.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using Env = std::map<std::string, std::optional<std::string>>;
namespace fs = std::filesystem;

enum class Closes { output, both };

struct GoneCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  // A command written at once, if any.
  std::string command;
  // Lines to wait for before the host goes: each given by the first bytes
  // it must start with.
  std::vector<std::string> before;
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(Closes closes, std::ostream* os) { *os << (closes == Closes::output ? "output" : "both"); }

// What the programs need around them: a display with a changing picture, a
// session bus with a notification daemon, a folder for the settings.
class HostGone : public testing::TestWithParam<std::tuple<GoneCase, Closes>> {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new test::Xvfb(320, 240);
    canvas_ = new test::XCanvas(xvfb_->display());
    canvas_->fillRoot({40, 80, 120});
    bus_ = new test::SessionBus();
    daemon_ = new ChildProcess(TEST_NOTIFICATION_DAEMON, {}, bus_->env());
    ASSERT_EQ(daemon_->readLine(), "ready");
    home_ = new fs::path(fs::temp_directory_path() / ("host-gone-" + std::to_string(getpid())));
    fs::create_directories(*home_);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*home_);
    delete home_;
    delete daemon_;
    delete bus_;
    delete canvas_;
    delete xvfb_;
  }

  static Env env() {
    Env env = bus_->env();
    env["DISPLAY"] = xvfb_->display();
    env["XDG_DATA_HOME"] = home_->string();
    return env;
  }

  static test::Xvfb* xvfb_;
  static test::XCanvas* canvas_;
  static test::SessionBus* bus_;
  static ChildProcess* daemon_;
  static fs::path* home_;
};
test::Xvfb* HostGone::xvfb_ = nullptr;
test::XCanvas* HostGone::canvas_ = nullptr;
test::SessionBus* HostGone::bus_ = nullptr;
ChildProcess* HostGone::daemon_ = nullptr;
fs::path* HostGone::home_ = nullptr;

TEST_P(HostGone, TheProgramEndsWithStatusZeroWithinASecond) {
  const auto& [c, closes] = GetParam();
  ChildProcess child(c.program, c.args, env());
  if (!c.command.empty()) {
    ASSERT_TRUE(child.writeLine(c.command));
  }
  for (const std::string& start : c.before) {
    auto line = child.readLine();
    ASSERT_TRUE(line && line->starts_with(start)) << line.value_or("no line") << "\nwanted " << start;
  }
  child.closeOutput();
  if (closes == Closes::both) child.closeInput();
  EXPECT_EQ(child.wait(test::scaled(1s)), 0);
  EXPECT_EQ(child.readStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Programs, HostGone,
    testing::Combine(
        testing::Values(
            GoneCase{"SettingsRelayWaitingForALine", SETTINGS_RELAY, {}, "", {}},
            GoneCase{"SettingsRelayAfterAnAnswer", SETTINGS_RELAY, {}, R"({"cmd":"read"})", {"{"}},
            GoneCase{"SettingsRelayObserving", SETTINGS_RELAY, {"observe"}, "", {"{"}},
            GoneCase{"BannerTap", BANNER_TAP, {}, "", {R"({"event":"ready"})"}},
            GoneCase{"RegionStreamIdle", REGION_STREAM, {}, "", {R"({"event":"ready"})"}},
            GoneCase{"RegionStreamStreaming", REGION_STREAM, {},
                     R"({"cmd":"start","targetWidth":8,"targetHeight":8})",
                     {R"({"event":"ready"})", R"({"event":"frame")"}},
            GoneCase{"PixelProbeIdle", PIXEL_PROBE, {}, "", {R"({"event":"ready"})"}},
            GoneCase{"PixelProbeCapturing", PIXEL_PROBE, {}, R"({"cmd":"start"})",
                     {R"({"event":"ready"})", R"({"s":1,)"}},
            GoneCase{"TileCounts", TILE_COUNTS, {"Mail"}, "", {}},
            GoneCase{"CursorJump", CURSOR_JUMP, {"10", "20"}, "", {}}),
        testing::Values(Closes::output, Closes::both)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Closes::output ? "ClosesOutput" : "ClosesBoth");
    });

}  // namespace
}  // namespace orvane
