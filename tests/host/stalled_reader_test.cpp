// A host that stops reading a running stream for half a minute, while the
// screen keeps changing: the program keeps at most a few lines waiting and
// skips the rest, so its memory stays flat; once the host reads again, the
// stream goes on with what the screen shows now.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "support/child_process.h"
#include "support/jpeg.h"
#include "support/x_canvas.h"
#include "support/xvfb.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::Rgb;

constexpr int kWidth = 1280, kHeight = 720;
constexpr Rgb kMarker{250, 0, 250};

struct StalledCase {
  const char* name;
  const char* program;
  const char* start;
  // Whether a frame line shows the marker colour where the pointer is (the
  // middle of the screen).
  bool (*showsMarker)(const std::string& line);
};

void PrintTo(const StalledCase& c, std::ostream* os) { *os << c.name; }

bool regionFrameShowsMarker(const std::string& line) {
  if (!line.starts_with(R"({"event":"frame","jpeg":")")) return false;
  auto json = nlohmann::json::parse(line, nullptr, false);
  auto jpeg = base64Decode(json.value("jpeg", ""));
  auto picture = jpeg ? test::decodeJpeg(*jpeg) : std::nullopt;
  if (!picture) return false;
  // Away from the pointer, which the frames show.
  return test::near(picture->at(picture->width / 4, picture->height / 4), kMarker, 24);
}

bool probeFrameShowsMarker(const std::string& line) {
  return line.starts_with(R"({"s":1,"hex":"FA00FA")");
}

class HostStopsReading : public testing::TestWithParam<StalledCase> {};

TEST_P(HostStopsReading, MemoryStaysFlatAndTheStreamResumes) {
  const StalledCase& c = GetParam();
  test::Xvfb xvfb(kWidth, kHeight);
  test::movePointer(xvfb.display(), kWidth / 2, kHeight / 2);
  test::XCanvas canvas(xvfb.display());
  std::vector<Window> tiles;
  for (int y = 0; y < kHeight; y += 40) {
    for (int x = 0; x < kWidth; x += 40)
      tiles.push_back(canvas.window(x, y, 40, 40, {x % 256, y % 256, 128}));
  }
  auto env = xvfb.env();
  // Freed memory waits in the sanitizer's quarantine: kept small, so that
  // what is measured is what the program holds.
  env["ASAN_OPTIONS"] = "quarantine_size_mb=4:thread_local_quarantine_size_kb=256";
  ChildProcess child(c.program, {}, env);
  ASSERT_EQ(child.readLine(), R"({"event":"ready"})");
  child.writeLine(c.start);
  ASSERT_TRUE(child.readLine()) << "no first frame";
  const long before = child.residentKb();

  // Half a minute of a changing screen without reading; the program's memory
  // is looked at every second meanwhile.
  long most = before;
  const auto start = std::chrono::steady_clock::now();
  auto nextLook = start;
  for (unsigned step = 0; std::chrono::steady_clock::now() - start < 30s; ++step) {
    const Window tile = tiles[(step * 7919) % tiles.size()];
    canvas.fill(tile, {int(step * 37 % 200), int(step * 91 % 256), int(step * 13 % 256)});
    if (std::chrono::steady_clock::now() >= nextLook) {
      most = std::max(most, child.residentKb());
      nextLook += 1s;
    }
  }
  std::cout << c.name << ": resident " << before << " kB, at most " << most << " kB in 30 s\n";
  RecordProperty("ResidentGrowthKb", std::to_string(most - before));
  EXPECT_LT(most - before, 16 * 1024) << "grew from " << before << " kB to " << most << " kB";

  // Reading again: what waited in the pipe and in the program comes first,
  // then frames of the screen as it is now.
  canvas.window(0, 0, kWidth, kHeight, kMarker);
  int lines = 0;
  for (; lines < 200; ++lines) {
    auto line = child.readLine(10s);
    ASSERT_TRUE(line) << "the stream did not resume after " << lines << " lines";
    if (c.showsMarker(*line)) break;
  }
  std::cout << c.name << ": " << lines << " older lines before the current picture\n";
  EXPECT_LT(lines, 200) << "no frame of the current screen";
  child.writeLine(R"({"cmd":"quit"})");
  EXPECT_EQ(child.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, HostStopsReading,
    testing::Values(StalledCase{"RegionStream", REGION_STREAM,
                                R"({"cmd":"start","targetWidth":1280,"targetHeight":720})",
                                regionFrameShowsMarker},
                    StalledCase{"PixelProbe", PIXEL_PROBE, R"({"cmd":"start"})",
                                probeFrameShowsMarker}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane
