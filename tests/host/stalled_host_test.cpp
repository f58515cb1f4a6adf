// What a host that stops reading the answers, but keeps writing commands, does
// to the resident programs: the pipe pushes back on it, and the program's
// memory stays flat.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/x_canvas.h"
#include "support/xvfb.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

struct FloodCase {
  const char* name;
  const char* program;
  const char* start;
  std::string line;  // one command, sent over and over
  size_t total;      // bytes the host tries to write
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class StalledHost : public testing::TestWithParam<FloodCase> {};

TEST_P(StalledHost, CommandsWaitInThePipeNotInTheProgram) {
  const FloodCase& c = GetParam();
  test::Xvfb xvfb(640, 400);
  // A changing screen keeps frames coming, so the program's main thread is
  // soon blocked writing to the host that does not read.
  std::atomic<bool> churning = true;
  std::thread churn([&] {
    test::XCanvas canvas(xvfb.display());
    const Window tile = canvas.window(0, 0, 640, 400, {0, 0, 0});
    for (unsigned step = 0; churning; ++step) {
      canvas.fill(tile, {int(step * 37 % 256), int(step * 91 % 256), int(step * 13 % 256)});
    }
  });
  auto env = xvfb.env();
  env["ASAN_OPTIONS"] = "quarantine_size_mb=4:thread_local_quarantine_size_kb=256";
  ChildProcess child(c.program, {}, env);
  ASSERT_EQ(child.readLine(), R"({"event":"ready"})");
  child.writeLine(c.start);
  ASSERT_TRUE(child.readLine()) << "no first line after the start";
  const long before = child.residentKb();

  std::string flood;
  while (flood.size() < (size_t{4} << 20)) flood += c.line;
  size_t written = 0;
  while (written < c.total) {
    const size_t took = child.writeUntilStalled(flood, 1s);
    written += took;
    if (took < flood.size()) break;  // the program stopped taking commands
  }
  const long after = child.residentKb();
  churning = false;
  churn.join();

  EXPECT_LT(written, c.total) << "the program took every command while blocked";
  EXPECT_LT(after - before, 48 * 1024)
      << "grew from " << before << " kB to " << after << " kB after " << written << " bytes";
  child.kill(SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StalledHost,
    testing::Values(FloodCase{"PixelProbeShortCommands", PIXEL_PROBE, R"({"cmd":"start"})",
                              "{\"cmd\":\"nothing\"}\n", size_t{85} << 20},
                    FloodCase{"RegionStreamMegabyteCommands", REGION_STREAM,
                              R"({"cmd":"start","targetWidth":640,"targetHeight":400})",
                              "{\"cmd\":\"nothing\",\"pad\":\"" + std::string(1 << 20, 'x') +
                                  "\"}\n",
                              size_t{400} << 20}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane
