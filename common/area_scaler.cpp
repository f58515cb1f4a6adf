#include "common/area_scaler.h"

#include <algorithm>
#include <cstring>

namespace orvane {

void AreaScaler::Axis::build(int source, int target) {
  if (sourceLength == source && targetLength == target) return;
  sourceLength = source;
  targetLength = target;
  first.assign(static_cast<size_t>(target), 0);
  count.assign(static_cast<size_t>(target), 0);
  offset.assign(static_cast<size_t>(target), 0);
  weights.clear();
  // In units of 1/target of a source pixel, source pixel s spans
  // [s * target, (s + 1) * target) and target pixel t spans
  // [t * source, (t + 1) * source): overlaps are exact integers.
  const int64_t S = source, T = target;
  for (int64_t t = 0; t < T; ++t) {
    const int64_t begin = t * S, end = (t + 1) * S;
    const int64_t s0 = begin / T, s1 = (end - 1) / T;
    first[t] = static_cast<int>(s0);
    count[t] = static_cast<int>(s1 - s0 + 1);
    offset[t] = static_cast<int>(weights.size());
    uint32_t total = 0;
    size_t largest = weights.size();
    for (int64_t s = s0; s <= s1; ++s) {
      const int64_t overlap = std::min(end, (s + 1) * T) - std::max(begin, s * T);
      const auto w = static_cast<uint32_t>((overlap * 65536 + S / 2) / S);
      if (largest == weights.size() || w > weights[largest]) largest = weights.size();
      weights.push_back(w);
      total += w;
    }
    // Rounding may leave the sum a step off; the largest weight absorbs it so
    // that a flat area stays exactly flat.
    weights[largest] += 65536 - total;
  }
}

namespace {

// out[i] = sum of weight[k] * rows[k][i]: the vertical pass, one full row of
// 8-bit channels at a time. Written plainly so that the compiler vectorises it;
// built for AVX2 too, picked at run time.
__attribute__((target_clones("avx2", "default"))) void accumulateRow(const uint8_t* row, uint32_t weight,
                                                                    uint32_t* sums, size_t n) {
  for (size_t i = 0; i < n; ++i) sums[i] += row[i] * weight;
}

__attribute__((target_clones("avx2", "default"))) void toMeans(const uint32_t* sums, uint16_t* means,
                                                              size_t n) {
  // 8.16 fixed point to 8.8, rounded: at most 255 * 256, so the horizontal
  // pass, with its own 16-bit weights, still fits 32 bits.
  for (size_t i = 0; i < n; ++i) means[i] = static_cast<uint16_t>((sums[i] + (1u << 7)) >> 8);
}

}  // namespace

void AreaScaler::scale(const uint8_t* source, int sourceWidth, int sourceHeight, size_t sourceStride,
                       uint8_t* target, int targetWidth, int targetHeight, size_t targetStride) {
  if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0) return;
  horizontal_.build(sourceWidth, targetWidth);
  vertical_.build(sourceHeight, targetHeight);
  const size_t channels = static_cast<size_t>(sourceWidth) * 4;
  columnSums_.resize(channels);
  columnMeans_.resize(channels);

  for (int ty = 0; ty < targetHeight; ++ty) {
    std::memset(columnSums_.data(), 0, channels * sizeof(uint32_t));
    const int rowCount = vertical_.count[ty];
    const uint32_t* rowWeights = &vertical_.weights[vertical_.offset[ty]];
    for (int k = 0; k < rowCount; ++k) {
      const uint8_t* row = source + static_cast<size_t>(vertical_.first[ty] + k) * sourceStride;
      accumulateRow(row, rowWeights[k], columnSums_.data(), channels);
    }
    toMeans(columnSums_.data(), columnMeans_.data(), channels);

    uint8_t* out = target + static_cast<size_t>(ty) * targetStride;
    for (int tx = 0; tx < targetWidth; ++tx) {
      const uint16_t* in = &columnMeans_[static_cast<size_t>(horizontal_.first[tx]) * 4];
      const uint32_t* w = &horizontal_.weights[horizontal_.offset[tx]];
      uint32_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
      for (int k = 0, n = horizontal_.count[tx]; k < n; ++k, in += 4) {
        c0 += in[0] * w[k];
        c1 += in[1] * w[k];
        c2 += in[2] * w[k];
        c3 += in[3] * w[k];
      }
      // 8.8 times 0.16 is 8.24: round to 8 bits.
      out[0] = static_cast<uint8_t>((c0 + (1u << 23)) >> 24);
      out[1] = static_cast<uint8_t>((c1 + (1u << 23)) >> 24);
      out[2] = static_cast<uint8_t>((c2 + (1u << 23)) >> 24);
      out[3] = static_cast<uint8_t>((c3 + (1u << 23)) >> 24);
      out += 4;
    }
  }
}

}  // namespace orvane
