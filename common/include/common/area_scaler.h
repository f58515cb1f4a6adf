#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane {

// Scales 32-bit pixels (four 8-bit channels, any order, all treated alike) by
// exact area averaging: every target pixel is the average of the source area
// it covers, partial source pixels weighted by the fraction covered. The sums
// are exact integers; only the final division rounds (to the nearest step, up
// to float precision at exact halves). The aspect ratio is not kept: the whole
// source fills the whole target.
//
// Interior source rows and columns all carry the same weight, so they are
// simply added up, and only the two partial ones at each edge are multiplied:
// for a downscale that is nearly all of them, which keeps the scaler close to
// the cost of reading the source once.
//
// The spans depend only on the sizes and are kept between calls; one scaler
// serves one thread.
class AreaScaler {
 public:
  void scale(const uint8_t* source, int sourceWidth, int sourceHeight, size_t sourceStride,
             uint8_t* target, int targetWidth, int targetHeight, size_t targetStride);

  // Where each target pixel of one axis lies on the source axis, in units of
  // 1/target of a source pixel (so every overlap is a whole number): source
  // pixels first..last, the first weighing `firstWeight`, the last
  // `lastWeight`, those between `target` each; all add up to `source`.
  struct Span {
    int first = 0, last = 0;
    uint32_t firstWeight = 0, lastWeight = 0;
  };

 private:
  struct Axis {
    std::vector<Span> spans;
    int sourceLength = 0, targetLength = 0;
    void build(int source, int target);
  };

  Axis horizontal_, vertical_;
  std::vector<uint16_t> interior_;  // one row: sum of the interior source rows
  std::vector<uint32_t> column_;    // one row: the weighted vertical sums
};

}  // namespace orvane
