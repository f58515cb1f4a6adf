// The frame scaler against the memory-bandwidth floor: the time to scale one
// frame next to the time to merely read it once.
//   area-scaler-bench
#include <chrono>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "common/area_scaler.h"

int main() {
  using Clock = std::chrono::steady_clock;
  struct Case {
    int sw, sh, tw, th;
  };
  for (Case c : {Case{1920, 1080, 300, 194}, Case{3840, 2160, 1280, 720}}) {
    std::vector<uint8_t> source(size_t(c.sw) * size_t(c.sh) * 4),
        target(size_t(c.tw) * size_t(c.th) * 4);
    std::mt19937 random(1);
    for (auto& b : source) b = uint8_t(random());
    orvane::AreaScaler scaler;
    const int runs = 200;
    auto t0 = Clock::now();
    for (int i = 0; i < runs; ++i) {
      scaler.scale(source.data(), c.sw, c.sh, size_t(c.sw) * 4, target.data(), c.tw, c.th,
                   size_t(c.tw) * 4);
    }
    const double scaleMs =
        std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / runs;
    uint64_t sink = 0;
    t0 = Clock::now();
    for (int i = 0; i < runs; ++i) {
      const auto* words = reinterpret_cast<const uint64_t*>(source.data());
      sink += std::accumulate(words, words + source.size() / 8, uint64_t{0});
    }
    const double readMs =
        std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / runs;
    // The arithmetic alone: the same scaling with every source row the same
    // one, so that nothing waits for memory. Next to the read above, it shows
    // whether a frame is bound by the reading or by the arithmetic.
    t0 = Clock::now();
    for (int i = 0; i < runs; ++i) {
      scaler.scale(source.data(), c.sw, c.sh, 0, target.data(), c.tw, c.th, size_t(c.tw) * 4);
    }
    const double cachedMs =
        std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / runs;
    // Only a window of 1/16 of the frame changed, away from the edges.
    const orvane::AreaScaler::Area window[] = {
        {c.sw * 3 / 8 + 5, c.sh * 3 / 8 + 3, c.sw / 4, c.sh / 4}};
    t0 = Clock::now();
    for (int i = 0; i < runs; ++i) {
      scaler.scaleChanged(source.data(), c.sw, c.sh, size_t(c.sw) * 4, target.data(), c.tw, c.th,
                          size_t(c.tw) * 4, window);
    }
    const double partMs =
        std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / runs;
    std::printf(
        "%dx%d -> %dx%d: %.3f ms a frame; reading the frame once: %.3f ms (%.1fx); "
        "the arithmetic alone (rows in cache): %.3f ms; a 1/16 window changed: %.3f ms%s\n",
        c.sw, c.sh, c.tw, c.th, scaleMs, readMs, scaleMs / readMs, cachedMs, partMs,
        sink == 42 ? " " : "");
  }
}
