#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane {

// Scales 32-bit pixels (four 8-bit channels, any order, all treated alike) by
// exact area averaging: every target pixel is the average of the source area
// it covers, partial source pixels weighted by their covered fraction. Weights
// are 16-bit fixed point per axis, so a result is within one step of the exact
// average. The aspect ratio is not kept: the whole source fills the whole
// target.
//
// The weights depend only on the sizes and are kept between calls; one scaler
// serves one thread.
class AreaScaler {
 public:
  void scale(const uint8_t* source, int sourceWidth, int sourceHeight, size_t sourceStride,
             uint8_t* target, int targetWidth, int targetHeight, size_t targetStride);

 private:
  struct Axis {
    // Target pixel i takes `count[i]` source pixels from `first[i]` on, with
    // the weights weights[offset[i]...], which add up to 65536.
    std::vector<int> first, count, offset;
    std::vector<uint32_t> weights;
    int sourceLength = 0, targetLength = 0;
    void build(int source, int target);
  };

  Axis horizontal_, vertical_;
  std::vector<uint32_t> columnSums_;   // one row of vertical sums, 4 per source pixel
  std::vector<uint16_t> columnMeans_;  // the same, as 8.8 fixed point
};

}  // namespace orvane
