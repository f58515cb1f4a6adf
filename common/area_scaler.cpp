#include "common/area_scaler.h"

#include <algorithm>
#include <cstring>

namespace orvane {

void AreaScaler::Axis::build(int source, int target) {
  if (sourceLength == source && targetLength == target) return;
  sourceLength = source;
  targetLength = target;
  spans.resize(static_cast<size_t>(target));
  const int64_t S = source, T = target;
  for (int64_t t = 0; t < T; ++t) {
    // Target pixel t spans [t*S, (t+1)*S); source pixel s spans [s*T, (s+1)*T).
    const int64_t begin = t * S, end = (t + 1) * S;
    Span& span = spans[static_cast<size_t>(t)];
    span.first = static_cast<int>(begin / T);
    span.last = static_cast<int>((end - 1) / T);
    if (span.first == span.last) {
      span.firstWeight = span.lastWeight = static_cast<uint32_t>(S);
    } else {
      span.firstWeight = static_cast<uint32_t>((span.first + 1) * T - begin);
      span.lastWeight = static_cast<uint32_t>(end - span.last * T);
    }
  }
}

namespace {

// The loops below are written plainly for the compiler to vectorise; they are
// built for AVX2 too and picked at run time.
#define ORVANE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))

ORVANE_VECTOR_CLONES void addRow(const uint8_t* row, uint16_t* sums, size_t n) {
  for (size_t i = 0; i < n; ++i) sums[i] = static_cast<uint16_t>(sums[i] + row[i]);
}

// Weights of a row of two or more source rows are at most the target length,
// so they fit 16 bits and the products are widening 16-bit multiplies.
ORVANE_VECTOR_CLONES void weighRows(const uint16_t* interior, uint16_t interiorWeight,
                                    const uint8_t* first, uint16_t firstWeight, const uint8_t* last,
                                    uint16_t lastWeight, uint32_t* out, size_t n, unsigned shift) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t sum = uint32_t(interior[i]) * interiorWeight +
                         uint32_t(uint16_t(first[i])) * firstWeight +
                         uint32_t(uint16_t(last[i])) * lastWeight;
    out[i] = sum >> shift;
  }
}

ORVANE_VECTOR_CLONES void weighRow(const uint8_t* row, uint32_t weight, uint32_t* out, size_t n,
                                   unsigned shift) {
  for (size_t i = 0; i < n; ++i) out[i] = (row[i] * weight) >> shift;
}

// One pixel's four channels. Sums stay below 2^31, so signed lanes serve and
// convert to float natively.
typedef int32_t Pixel32 __attribute__((vector_size(16)));
typedef float PixelFloat __attribute__((vector_size(16)));
typedef uint8_t Pixel8 __attribute__((vector_size(4)));

inline Pixel32 load(const uint32_t* p) {
  Pixel32 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The horizontal pass of one target row: `column` holds the row's vertical
// sums, four channels a source pixel.
ORVANE_VECTOR_CLONES void reduceRow(const uint32_t* column, const AreaScaler::Span* spans,
                                    int targetWidth, int32_t interiorWeight, float scale,
                                    uint8_t* out) {
  for (int tx = 0; tx < targetWidth; ++tx, out += 4) {
    const AreaScaler::Span& span = spans[tx];
    Pixel32 sum;
    if (span.first == span.last) {
      sum = load(&column[size_t(span.first) * 4]) * int32_t(span.firstWeight);
    } else {
      Pixel32 interior = {0, 0, 0, 0};
      for (int x = span.first + 1; x < span.last; ++x) interior += load(&column[size_t(x) * 4]);
      sum = interior * interiorWeight +
            load(&column[size_t(span.first) * 4]) * int32_t(span.firstWeight) +
            load(&column[size_t(span.last) * 4]) * int32_t(span.lastWeight);
    }
    const PixelFloat mean = __builtin_convertvector(sum, PixelFloat) * scale + 0.5f;
    const Pixel8 bytes = __builtin_convertvector(__builtin_convertvector(mean, Pixel32), Pixel8);
    std::memcpy(out, &bytes, sizeof bytes);
  }
}

}  // namespace

void AreaScaler::scale(const uint8_t* source, int sourceWidth, int sourceHeight,
                       size_t sourceStride, uint8_t* target, int targetWidth, int targetHeight,
                       size_t targetStride) {
  if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0) return;
  horizontal_.build(sourceWidth, targetWidth);
  vertical_.build(sourceHeight, targetHeight);
  const size_t channels = static_cast<size_t>(sourceWidth) * 4;
  interior_.resize(channels);
  column_.resize(channels);

  // A target pixel's sum is at most 255 * S_v * S_h: sources beyond 8.4
  // million pixels drop low bits of the vertical sums to stay in 31 bits.
  const uint64_t area = uint64_t(sourceHeight) * uint64_t(sourceWidth);
  unsigned shift = 0;
  while ((255 * area) >> shift >= (uint64_t{1} << 31)) ++shift;
  const float scale = float(uint64_t{1} << shift) / float(area);
  // Interior sums are kept in 16 bits (at most 257 rows of 255), and weights
  // too (at most the target height).
  const bool narrowInterior = sourceHeight / targetHeight + 2 <= 257 && targetHeight <= 65535;
  std::vector<uint32_t> wideInterior;

  const auto T_v = static_cast<uint32_t>(targetHeight), T_h = static_cast<uint32_t>(targetWidth);
  for (int ty = 0; ty < targetHeight; ++ty) {
    const Span& rows = vertical_.spans[static_cast<size_t>(ty)];
    const uint8_t* first = source + static_cast<size_t>(rows.first) * sourceStride;
    const uint8_t* last = source + static_cast<size_t>(rows.last) * sourceStride;
    if (rows.first == rows.last) {
      weighRow(first, rows.firstWeight, column_.data(), channels, shift);
    } else if (narrowInterior) {
      std::memset(interior_.data(), 0, channels * sizeof(uint16_t));
      for (int y = rows.first + 1; y < rows.last; ++y) {
        addRow(source + static_cast<size_t>(y) * sourceStride, interior_.data(), channels);
      }
      weighRows(interior_.data(), uint16_t(T_v), first, uint16_t(rows.firstWeight), last,
                uint16_t(rows.lastWeight), column_.data(), channels, shift);
    } else {
      // Extreme reductions (over 256 rows to one): plain 32-bit sums.
      wideInterior.assign(channels, 0);
      for (int y = rows.first + 1; y < rows.last; ++y) {
        const uint8_t* row = source + static_cast<size_t>(y) * sourceStride;
        for (size_t i = 0; i < channels; ++i) wideInterior[i] += row[i];
      }
      for (size_t i = 0; i < channels; ++i) {
        column_[i] =
            (wideInterior[i] * T_v + first[i] * rows.firstWeight + last[i] * rows.lastWeight) >>
            shift;
      }
    }

    reduceRow(column_.data(), horizontal_.spans.data(), targetWidth, int32_t(T_h), scale,
              target + static_cast<size_t>(ty) * targetStride);
  }
}

}  // namespace orvane
