#include "common/area_scaler.h"

#if defined(__x86_64__)
// The vector passes are written for x86-64 (AVX2, chosen at run time); other
// processors take the portable passes, which give the same bits.
#define ORVANE_SCALER_AVX2 1
#include <immintrin.h>
#else
#define ORVANE_SCALER_AVX2 0
#endif

#if defined(__aarch64__)
// On 64-bit ARM, NEON is always there: the vector passes are written for it
// too, with the same arithmetic to the bit.
#define ORVANE_SCALER_NEON 1
#include <arm_neon.h>
#else
#define ORVANE_SCALER_NEON 0
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

namespace orvane {

namespace {

constexpr int kWeightBits = 14;  // one target pixel's weights along an axis add up to 2^14
constexpr int kColumnBits = 7;   // the vertical averages' bits below the 8-bit step
constexpr int kHorizontalShift = kWeightBits + kColumnBits;
constexpr int kMaxFixedTaps = 64;

bool hasVectors() {
#if ORVANE_SCALER_AVX2
  return __builtin_cpu_supports("avx2");
#elif ORVANE_SCALER_NEON
  return true;
#else
  return false;
#endif
}

}  // namespace

AreaScaler::AreaScaler(Instructions instructions)
    : vectors_(instructions == Instructions::best && hasVectors()) {}

bool AreaScaler::Axis::build(int source, int target) {
  if (sourceLength == source && targetLength == target) return false;
  sourceLength = targetLength = 0;  // until complete: a failed allocation leaves nothing stale
  spans.resize(static_cast<size_t>(target));
  const int64_t S = source, T = target;
  int maxTaps = 0;  // the most source pixels one target pixel touches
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
    maxTaps = std::max(maxTaps, span.last - span.first + 1);
  }

  taps = 0;
  first.clear();
  weights.clear();
  if (maxTaps <= kMaxFixedTaps) {
    taps = (maxTaps + 3) / 4 * 4;
    first.resize(static_cast<size_t>(target));
    weights.assign(static_cast<size_t>(target) * static_cast<size_t>(taps), 0);
    std::array<int64_t, kMaxFixedTaps> remainders{};
    for (size_t t = 0; t < spans.size(); ++t) {
      const Span& span = spans[t];
      const int n = span.last - span.first + 1;
      int16_t* w = &weights[t * static_cast<size_t>(taps)];
      // Each weight rounded down, then the units still missing to 2^14 given
      // to the largest remainders: every weight within one unit of exact.
      int64_t given = 0;
      for (int k = 0; k < n; ++k) {
        const int64_t overlap = n == 1       ? S
                                : k == 0     ? span.firstWeight
                                : k == n - 1 ? span.lastWeight
                                             : T;
        w[k] = static_cast<int16_t>((overlap << kWeightBits) / S);
        remainders[static_cast<size_t>(k)] = (overlap << kWeightBits) % S;
        given += w[k];
      }
      for (int64_t missing = (int64_t{1} << kWeightBits) - given; missing > 0; --missing) {
        const auto largest = std::max_element(remainders.begin(), remainders.begin() + n);
        ++w[largest - remainders.begin()];
        *largest = -1;
      }
      first[t] = span.first;
    }
  }
  sourceLength = source;
  targetLength = target;
  return true;
}

namespace {

// The vertical pass: each source row's bytes, as p * 2^8, times twice its
// weight, keep the high 16 bits of the product: p * w / 2^7, rounded down,
// never beyond 16 bits. Adding up `count` of them loses under one unit each,
// so the sum starts at count / 2 to round; a single row of full weight is
// exact. It starts 2^6 higher still: a target pixel's horizontal weights add
// up to 2^14, so that adds half of the horizontal pass's final step to every
// weighted sum, and its shift rounds. At most 255 * 2^7 + 32 + 2^6, a sum
// stays a positive 16-bit number, as the horizontal passes multiply it.
inline uint16_t verticalBias(int count) {
  return static_cast<uint16_t>(count / 2 + (1 << (kHorizontalShift - 1 - kWeightBits)));
}

// The source rows that the next run of target pixels weighs and this one does
// not, from its first column on: the vector passes ask for them while they
// work on this run. The rows come fresh from another processor (the X server
// wrote them), and reading them only when they are needed leaves the
// arithmetic waiting for each one; asked for one run ahead, they are on their
// way while this run is weighed. A run of part of a row gains the most: its
// rows are too short for the processor to guess them.
struct RowsAhead {
  std::array<const uint8_t*, kMaxFixedTaps> rows{};
  int count = 0;
  size_t channels = 0;
};

// Vertical pass, portable, for channels [begin, end).
void weighRowsPortable(const uint8_t* const* rows, const int16_t* weights, int count, size_t begin,
                       size_t end, uint16_t* column) {
  std::fill(column + begin, column + end, verticalBias(count));
  for (int k = 0; k < count; ++k) {
    const uint32_t w = 2 * static_cast<uint32_t>(weights[k]);
    const uint8_t* row = rows[k];
    for (size_t i = begin; i < end; ++i)
      column[i] = static_cast<uint16_t>(column[i] + ((uint32_t(row[i]) << 8) * w >> 16));
  }
}

// Horizontal pass, portable: one target row from `column`.
void reduceRowPortable(const uint16_t* column, const int* first, const int16_t* weights, int taps,
                       int targetWidth, uint8_t* out) {
  for (int tx = 0; tx < targetWidth; ++tx) {
    const uint16_t* p = column + static_cast<size_t>(first[tx]) * 4;
    const int16_t* w = weights + static_cast<size_t>(tx) * static_cast<size_t>(taps);
    for (int c = 0; c < 4; ++c) {
      int32_t sum = 0;
      for (int k = 0; k < taps; ++k) sum += w[k] * p[k * 4 + c];
      out[tx * 4 + c] = static_cast<uint8_t>(sum >> kHorizontalShift);
    }
  }
}

#if ORVANE_SCALER_AVX2
// The AVX2 passes keep a row of vertical averages with the channels of each
// two neighbouring source pixels side by side, B0 B1 G0 G1 R0 R1 A0 A1, from
// an even pixel on: the order in which the horizontal pass multiplies them.
inline size_t pairedIndex(size_t channel) {
  const size_t pixel = channel / 4;
  return (pixel & ~size_t{1}) * 4 + channel % 4 * 2 + (pixel & 1);
}

// Vertical pass, AVX2: 64 channels at a time, the sums held in registers
// while the rows are read. `column` starts at an even source pixel.
__attribute__((target("avx2"))) void weighRowsAvx2(const uint8_t* const* rows,
                                                   const int16_t* weights, int count,
                                                   size_t channels, uint16_t* column,
                                                   const RowsAhead& ahead) {
  // Each byte into the high half of a 16-bit lane, the channels of pixels
  // 0 and 1 of a lane paired (low), or those of pixels 2 and 3 (high).
  constexpr char z = char(0x80);
  const __m256i low = _mm256_setr_epi8(z, 0, z, 4, z, 1, z, 5, z, 2, z, 6, z, 3, z, 7, z, 0, z, 4,
                                       z, 1, z, 5, z, 2, z, 6, z, 3, z, 7);
  const __m256i high = _mm256_setr_epi8(z, 8, z, 12, z, 9, z, 13, z, 10, z, 14, z, 11, z, 15, z, 8,
                                        z, 12, z, 9, z, 13, z, 10, z, 14, z, 11, z, 15);
  const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>(verticalBias(count)));
  size_t i = 0;
  for (; i + 64 <= channels; i += 64) {
    // Per 128-bit lane: s0 pixels 0-1, s1 2-3, s2 8-9, s3 10-11 (four
    // further on in the high lane).
    __m256i s0 = bias, s1 = bias, s2 = bias, s3 = bias;
    for (int k = 0; k < count; ++k) {
      const __m256i w = _mm256_set1_epi16(static_cast<int16_t>(2 * weights[k]));
      if (k < ahead.count && i < ahead.channels)
        _mm_prefetch(reinterpret_cast<const char*>(ahead.rows[k] + i), _MM_HINT_T1);
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i + 32));
      s0 = _mm256_add_epi16(s0, _mm256_mulhi_epu16(_mm256_shuffle_epi8(a, low), w));
      s1 = _mm256_add_epi16(s1, _mm256_mulhi_epu16(_mm256_shuffle_epi8(a, high), w));
      s2 = _mm256_add_epi16(s2, _mm256_mulhi_epu16(_mm256_shuffle_epi8(b, low), w));
      s3 = _mm256_add_epi16(s3, _mm256_mulhi_epu16(_mm256_shuffle_epi8(b, high), w));
    }
    auto* out = reinterpret_cast<__m256i*>(column + i);
    _mm256_storeu_si256(out, _mm256_permute2x128_si256(s0, s1, 0x20));
    _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(s0, s1, 0x31));
    _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(s2, s3, 0x20));
    _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(s2, s3, 0x31));
  }
  if (i == channels) return;
  // The last channels as the portable pass weighs them, then paired.
  std::array<const uint8_t*, kMaxFixedTaps> tail;
  for (int k = 0; k < count; ++k) tail[static_cast<size_t>(k)] = rows[k] + i;
  std::array<uint16_t, 64> sums;
  weighRowsPortable(tail.data(), weights, count, 0, channels - i, sums.data());
  for (size_t j = 0; j < channels - i; ++j) column[i + pairedIndex(j)] = sums[j];
}

// Horizontal pass, AVX2: one target pixel's weighted sum, four source pixels
// at a time, each two of them paired against the paired weights; its two
// 128-bit halves still to be added. kGroups fixes the count of four-pixel
// groups (0: `groups`).
template <int kGroups>
__attribute__((target("avx2"), always_inline)) inline __m256i weighPixelAvx2(const uint16_t* p,
                                                                             const int16_t* w,
                                                                             int groups) {
  const auto group = [&](int g) __attribute__((target("avx2"), always_inline)) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16 * g));
    const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16 * g));
    return _mm256_madd_epi16(pixels, weights);
  };
  __m256i sum = group(0);
  for (int g = 1; g < (kGroups ? kGroups : groups); ++g) sum = _mm256_add_epi32(sum, group(g));
  return sum;
}

// Two target pixels' weighted sums folded into one: pixel 0 from `a`, 1 from
// `b`, each its low half plus its high half, shifted to 8 bits.
__attribute__((target("avx2"), always_inline)) inline __m256i foldAvx2(__m256i a, __m256i b) {
  return _mm256_srli_epi32(
      _mm256_add_epi32(_mm256_blend_epi32(a, b, 0xF0), _mm256_permute2x128_si256(a, b, 0x21)),
      kHorizontalShift);
}

// One target row, eight target pixels at a time (then four, then one): each
// pixel's halves added, shifted, and eight packed together. The weights
// repeat every `period` target pixels, and the row starts at `phase` of the
// period; `paired` holds seven more pixels' weights than a period.
template <int kGroups>
__attribute__((target("avx2"))) void reduceRowAvx2(const uint16_t* column, const int* first,
                                                   const int16_t* paired, int groups, int phase,
                                                   int period, int targetWidth, uint8_t* out) {
  const size_t stride = 16 * static_cast<size_t>(groups);
  const auto sum = [&](int tx, const int16_t* w) __attribute__((target("avx2"), always_inline)) {
    return weighPixelAvx2<kGroups>(column + static_cast<size_t>(first[tx]) * 4, w, groups);
  };
  // The weights of the next target pixel, back by a period once past one.
  const int16_t* w = paired + static_cast<size_t>(phase) * stride;
  const int16_t* const periodEnd = paired + static_cast<size_t>(period) * stride;
  const size_t periodLength = static_cast<size_t>(period) * stride;
  int tx = 0;
  for (; tx + 8 <= targetWidth; tx += 8) {
    const __m256i p01 = foldAvx2(sum(tx, w), sum(tx + 1, w + stride));
    const __m256i p23 = foldAvx2(sum(tx + 2, w + 2 * stride), sum(tx + 3, w + 3 * stride));
    const __m256i p45 = foldAvx2(sum(tx + 4, w + 4 * stride), sum(tx + 5, w + 5 * stride));
    const __m256i p67 = foldAvx2(sum(tx + 6, w + 6 * stride), sum(tx + 7, w + 7 * stride));
    w += 8 * stride;
    if (w >= periodEnd) w -= periodLength;
    // Bytes of pixels 0 2 4 6 | 1 3 5 7, then 0 to 7.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(p01, p23),
                                              _mm256_packus_epi32(p45, p67));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + tx * 4),
                        _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
  }
  if (tx + 4 <= targetWidth) {
    const __m256i p01 = foldAvx2(sum(tx, w), sum(tx + 1, w + stride));
    const __m256i p23 = foldAvx2(sum(tx + 2, w + 2 * stride), sum(tx + 3, w + 3 * stride));
    w += 4 * stride;
    if (w >= periodEnd) w -= periodLength;
    // Bytes of pixels 0 2 0 2 | 1 3 1 3, then 0 1 2 3.
    __m256i bytes = _mm256_packus_epi32(p01, p23);
    bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(bytes, bytes),
                                        _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + tx * 4), _mm256_castsi256_si128(bytes));
    tx += 4;
  }
  for (; tx < targetWidth; ++tx) {
    const __m256i s0 = sum(tx, w);
    w += stride;
    if (w >= periodEnd) w -= periodLength;
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(s0), _mm256_extracti128_si256(s0, 1));
    s = _mm_srli_epi32(s, kHorizontalShift);
    s = _mm_packus_epi16(_mm_packus_epi32(s, s), s);
    const int32_t bytes = _mm_cvtsi128_si32(s);
    std::memcpy(out + tx * 4, &bytes, sizeof bytes);
  }
}

void reduceRowAvx2(const uint16_t* column, const int* first, const int16_t* paired, int groups,
                   int phase, int period, int targetWidth, uint8_t* out) {
  switch (groups) {
    case 1:
      return reduceRowAvx2<1>(column, first, paired, groups, phase, period, targetWidth, out);
    case 2:
      return reduceRowAvx2<2>(column, first, paired, groups, phase, period, targetWidth, out);
    default:
      return reduceRowAvx2<0>(column, first, paired, groups, phase, period, targetWidth, out);
  }
}

#endif  // ORVANE_SCALER_AVX2

#if ORVANE_SCALER_NEON
// p * 2^8 times twice the weight, high 16 bits: p * w / 2^7 rounded down, as
// the portable pass computes it, for eight channels.
inline uint16x8_t weighNeon(uint16x8_t p, uint16_t w) {
  return vcombine_u16(vshrn_n_u32(vmull_n_u16(vget_low_u16(p), w), 7),
                      vshrn_n_u32(vmull_high_n_u16(p, w), 7));
}

// Vertical pass, NEON: 32 channels at a time, the sums held in registers
// while the rows are read.
void weighRowsNeon(const uint8_t* const* rows, const int16_t* weights, int count, size_t channels,
                   uint16_t* column, const RowsAhead& ahead) {
  const uint16x8_t bias = vdupq_n_u16(verticalBias(count));
  size_t i = 0;
  for (; i + 32 <= channels; i += 32) {
    uint16x8_t s0 = bias, s1 = bias, s2 = bias, s3 = bias;
    for (int k = 0; k < count; ++k) {
      const auto w = static_cast<uint16_t>(weights[k]);
      if (k < ahead.count && i < ahead.channels) __builtin_prefetch(ahead.rows[k] + i, 0, 2);
      const uint8x16_t a = vld1q_u8(rows[k] + i);
      const uint8x16_t b = vld1q_u8(rows[k] + i + 16);
      s0 = vaddq_u16(s0, weighNeon(vmovl_u8(vget_low_u8(a)), w));
      s1 = vaddq_u16(s1, weighNeon(vmovl_high_u8(a), w));
      s2 = vaddq_u16(s2, weighNeon(vmovl_u8(vget_low_u8(b)), w));
      s3 = vaddq_u16(s3, weighNeon(vmovl_high_u8(b), w));
    }
    vst1q_u16(column + i, s0);
    vst1q_u16(column + i + 8, s1);
    vst1q_u16(column + i + 16, s2);
    vst1q_u16(column + i + 24, s3);
  }
  weighRowsPortable(rows, weights, count, i, channels, column);
}

// Horizontal pass, NEON: a target pixel's four channels in one register,
// two source pixels a step (the taps come in fours).
void reduceRowNeon(const uint16_t* column, const int* first, const int16_t* weights, int taps,
                   int targetWidth, uint8_t* out) {
  for (int tx = 0; tx < targetWidth; ++tx) {
    const int16_t* p =
        reinterpret_cast<const int16_t*>(column + static_cast<size_t>(first[tx]) * 4);
    const int16_t* w = weights + static_cast<size_t>(tx) * static_cast<size_t>(taps);
    int32x4_t sum = vdupq_n_s32(0);
    for (int k = 0; k < taps; k += 2) {
      const int16x8_t pixels = vld1q_s16(p + k * 4);
      sum = vmlal_n_s16(sum, vget_low_s16(pixels), w[k]);
      sum = vmlal_high_n_s16(sum, pixels, w[k + 1]);
    }
    const uint16x4_t narrow = vqmovun_s32(vshrq_n_s32(sum, kHorizontalShift));
    const uint8x8_t bytes = vqmovn_u16(vcombine_u16(narrow, narrow));
    vst1_lane_u32(reinterpret_cast<uint32_t*>(out + tx * 4), vreinterpret_u32_u8(bytes), 0);
  }
}
#endif  // ORVANE_SCALER_NEON

}  // namespace

bool AreaScaler::prepare(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight) {
  const bool rebuilt = horizontal_.build(sourceWidth, targetWidth);
  if (ORVANE_SCALER_AVX2 && vectors_ && (rebuilt || pairedPeriod_ == 0)) {
    pairedPeriod_ = 0;  // until complete, as in Axis::build
    const auto taps = static_cast<size_t>(horizontal_.taps);
    // Each target pixel's taps from the even source pixel at or before its
    // first, in whole groups of four.
    pairedFirst_.resize(taps ? horizontal_.spans.size() : 0);
    int pairedTaps = 0;
    for (size_t t = 0; t < pairedFirst_.size(); ++t) {
      const Span& span = horizontal_.spans[t];
      pairedFirst_[t] = span.first & ~1;
      pairedTaps = std::max(pairedTaps, span.last - pairedFirst_[t] + 1);
    }
    pairedGroups_ = (pairedTaps + 3) / 4;
    // Target pixel t + P weighs what t does, Q source pixels further on,
    // where P/Q is target/source in lowest terms (and 2P when Q is odd, for
    // the taps start at an even pixel): the weights of one period serve the
    // whole row. A 4K row to a third keeps the weights of 15 target pixels in
    // place of 1280, and the horizontal pass reads them from the nearest
    // cache instead of streaming a table larger than it from the next.
    const int common = std::gcd(sourceWidth, targetWidth);
    const int period = targetWidth / common * ((sourceWidth / common) % 2 ? 2 : 1);
    // Whole periods of at least eight pixels, so that an eight-pixel step
    // moves on by at most one; and seven more pixels, so that a step
    // that starts late in it reads on without wrapping.
    int stored = (8 + period - 1) / period * period;
    if (stored + 7 >= targetWidth) stored = targetWidth;
    const size_t kept = static_cast<size_t>(std::min(stored + 7, targetWidth));
    // The horizontal weights as the AVX2 pass multiplies them: four of a
    // target pixel w0 w1 w2 w3 become (w0 w1) four times, then (w2 w3).
    const size_t groups = static_cast<size_t>(pairedGroups_);
    paired_.assign(taps ? kept * groups * 16 : 0, 0);
    for (size_t t = 0; t < (taps ? kept : 0); ++t) {
      const Span& span = horizontal_.spans[t];
      const size_t skipped = static_cast<size_t>(span.first - pairedFirst_[t]);
      const int16_t* weights = &horizontal_.weights[t * taps];
      for (size_t k = 0; k <= static_cast<size_t>(span.last - span.first); ++k) {
        const size_t at = k + skipped;
        for (size_t copy = 0; copy < 4; ++copy)
          paired_[(t * groups + at / 4) * 16 + at % 4 / 2 * 8 + copy * 2 + at % 2] = weights[k];
      }
    }
    pairedPeriod_ = stored;
  }
  return vertical_.build(sourceHeight, targetHeight) || rebuilt;
}

void AreaScaler::scale(const uint8_t* source, int sourceWidth, int sourceHeight,
                       size_t sourceStride, uint8_t* target, int targetWidth, int targetHeight,
                       size_t targetStride) {
  if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0) return;
  prepare(sourceWidth, sourceHeight, targetWidth, targetHeight);
  runs_.resize(static_cast<size_t>(targetHeight));
  for (int ty = 0; ty < targetHeight; ++ty) runs_[static_cast<size_t>(ty)] = {ty, 0, targetWidth};
  scaleRuns(source, sourceStride, target, targetStride);
}

std::span<const RowRange> AreaScaler::scaleChanged(const uint8_t* source, int sourceWidth,
                                                   int sourceHeight, size_t sourceStride,
                                                   uint8_t* target, int targetWidth,
                                                   int targetHeight, size_t targetStride,
                                                   std::span<const Area> changed) {
  rowsRedone_.clear();
  if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0) return {};
  if (prepare(sourceWidth, sourceHeight, targetWidth, targetHeight)) {
    // Nothing of the target is known to be this scaler's: all of it.
    scale(source, sourceWidth, sourceHeight, sourceStride, target, targetWidth, targetHeight,
          targetStride);
    rowsRedone_.push_back({0, targetHeight});
    return rowsRedone_;
  }
  // Source pixel s covers [s*T, (s+1)*T) and target pixel t [t*S, (t+1)*S),
  // in units of 1/(S*T): pixels s0..s1-1 touch targets floor(s0*T/S) to
  // ceil(s1*T/S) - 1.
  const auto touchedRange = [](int begin, int end, int source, int target) {
    const int64_t S = source, T = target;
    return std::pair<int, int>(static_cast<int>(int64_t(begin) * T / S),
                               static_cast<int>((int64_t(end) * T + S - 1) / S));
  };
  touched_.clear();
  for (const Area& area : changed) {
    const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
    const int x1 = static_cast<int>(std::min<int64_t>(int64_t(area.x) + area.width, sourceWidth));
    const int y1 = static_cast<int>(std::min<int64_t>(int64_t(area.y) + area.height, sourceHeight));
    if (x0 >= x1 || y0 >= y1) continue;
    const auto [tx0, tx1] = touchedRange(x0, x1, sourceWidth, targetWidth);
    const auto [ty0, ty1] = touchedRange(y0, y1, sourceHeight, targetHeight);
    touched_.push_back({tx0, ty0, tx1 - tx0, ty1 - ty0});
  }
  // Row by row, the touched parts merged: each target pixel redone once, and
  // neighbours that share source columns in one run.
  runs_.clear();
  const int gap = std::max(horizontal_.taps, 4);
  for (int ty = 0; ty < targetHeight; ++ty) {
    const size_t rowStart = runs_.size();
    for (const Area& t : touched_) {
      if (ty >= t.y && ty < t.y + t.height) runs_.push_back({ty, t.x, t.x + t.width});
    }
    if (runs_.size() - rowStart < 2) continue;
    std::sort(runs_.begin() + static_cast<std::ptrdiff_t>(rowStart), runs_.end(),
              [](const Run& a, const Run& b) { return a.begin < b.begin; });
    size_t kept = rowStart;
    for (size_t i = rowStart + 1; i < runs_.size(); ++i) {
      if (runs_[i].begin <= runs_[kept].end + gap) {
        runs_[kept].end = std::max(runs_[kept].end, runs_[i].end);
      } else {
        runs_[++kept] = runs_[i];
      }
    }
    runs_.resize(kept + 1);
  }
  if (!runs_.empty()) scaleRuns(source, sourceStride, target, targetStride);
  for (const Run& run : runs_) {
    if (!rowsRedone_.empty() && rowsRedone_.back().end >= run.row) {
      rowsRedone_.back().end = run.row + 1;
    } else {
      rowsRedone_.push_back({run.row, run.row + 1});
    }
  }
  return rowsRedone_;
}

void AreaScaler::scaleRuns(const uint8_t* source, size_t sourceStride, uint8_t* target,
                           size_t targetStride) {
  if (horizontal_.taps > 0 && vertical_.taps > 0) {
    scaleFixed(source, sourceStride, target, targetStride);
  } else {
    scaleExactly(source, sourceStride, target, targetStride);
  }
}

void AreaScaler::scaleFixed(const uint8_t* source, size_t sourceStride, uint8_t* target,
                            size_t targetStride) {
  const size_t channels = static_cast<size_t>(horizontal_.sourceLength) * 4;
  // Padded with zeros for the horizontal pass's last reads, which weigh them 0.
  const size_t padding = static_cast<size_t>(std::max(horizontal_.taps, 4 * pairedGroups_)) * 4;
  if (column_.size() != channels + padding) {
    column_.assign(channels + padding, 0);
  }

  // Only the source columns that a run's target pixels weigh. Every channel
  // and every target pixel is worked out on its own, so a part comes out with
  // the same bits as the whole row. The AVX2 passes start at an even pixel.
  const bool paired = ORVANE_SCALER_AVX2 && vectors_;
  const auto columns = [&](const Run& run) {
    const int first = horizontal_.spans[size_t(run.begin)].first;
    return std::pair<size_t, size_t>(
        static_cast<size_t>(paired ? first & ~1 : first) * 4,
        static_cast<size_t>(horizontal_.spans[size_t(run.end - 1)].last + 1) * 4);
  };
  std::array<const uint8_t*, kMaxFixedTaps> rows{};
  RowsAhead ahead;
  for (size_t r = 0; r < runs_.size(); ++r) {
    const Run& run = runs_[r];
    const Span& span = vertical_.spans[static_cast<size_t>(run.row)];
    const int first = span.first, taps = span.last - span.first + 1;
    const auto [begin, end] = columns(run);
    ahead.count = 0;
    if (r + 1 < runs_.size()) {
      const Run& next = runs_[r + 1];
      const Span& rowsOfNext = vertical_.spans[static_cast<size_t>(next.row)];
      const auto [nextBegin, nextEnd] = columns(next);
      // A row this run reads is in the cache by then.
      const int from =
          next.row == run.row ? rowsOfNext.first : std::max(rowsOfNext.first, span.last + 1);
      for (int y = from; y <= rowsOfNext.last; ++y) {
        ahead.rows[static_cast<size_t>(ahead.count++)] =
            source + static_cast<size_t>(y) * sourceStride + nextBegin;
      }
      ahead.channels = nextEnd - nextBegin;
    }
    for (int k = 0; k < taps; ++k) {
      rows[static_cast<size_t>(k)] = source + static_cast<size_t>(first + k) * sourceStride + begin;
    }
    const int16_t* weights =
        &vertical_.weights[static_cast<size_t>(run.row) * static_cast<size_t>(vertical_.taps)];
    uint8_t* out =
        target + static_cast<size_t>(run.row) * targetStride + static_cast<size_t>(run.begin) * 4;
    const int* firsts = horizontal_.first.data() + run.begin;
    const int width = run.end - run.begin;
    uint16_t* column = column_.data() + begin;
#if ORVANE_SCALER_AVX2
    if (vectors_) {
      weighRowsAvx2(rows.data(), weights, taps, end - begin, column, ahead);
      reduceRowAvx2(column_.data(), pairedFirst_.data() + run.begin, paired_.data(), pairedGroups_,
                    run.begin % pairedPeriod_, pairedPeriod_, width, out);
      continue;
    }
#elif ORVANE_SCALER_NEON
    if (vectors_) {
      weighRowsNeon(rows.data(), weights, taps, end - begin, column, ahead);
      reduceRowNeon(
          column_.data(), firsts,
          horizontal_.weights.data() + static_cast<size_t>(run.begin) * size_t(horizontal_.taps),
          horizontal_.taps, width, out);
      continue;
    }
#endif
    {
      weighRowsPortable(rows.data(), weights, taps, 0, end - begin, column);
      reduceRowPortable(
          column_.data(), firsts,
          horizontal_.weights.data() + static_cast<size_t>(run.begin) * size_t(horizontal_.taps),
          horizontal_.taps, width, out);
    }
  }
}

namespace {

// The exact path's loops are written plainly for the compiler to vectorise.
void addRow(const uint8_t* row, uint16_t* sums, size_t n) {
  for (size_t i = 0; i < n; ++i) sums[i] = static_cast<uint16_t>(sums[i] + row[i]);
}

// Weights of a row of two or more source rows are at most the target length,
// so they fit 16 bits and the products are widening 16-bit multiplies.
void weighRows(const uint16_t* interior, uint16_t interiorWeight, const uint8_t* first,
               uint16_t firstWeight, const uint8_t* last, uint16_t lastWeight, uint32_t* out,
               size_t n, unsigned shift) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t sum = uint32_t(interior[i]) * interiorWeight +
                         uint32_t(uint16_t(first[i])) * firstWeight +
                         uint32_t(uint16_t(last[i])) * lastWeight;
    out[i] = sum >> shift;
  }
}

void weighRow(const uint8_t* row, uint32_t weight, uint32_t* out, size_t n, unsigned shift) {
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

}  // namespace

void AreaScaler::scaleExactly(const uint8_t* source, size_t sourceStride, uint8_t* target,
                              size_t targetStride) {
  const int sourceWidth = horizontal_.sourceLength, sourceHeight = vertical_.sourceLength;
  const int targetWidth = horizontal_.targetLength, targetHeight = vertical_.targetLength;
  const size_t channels = static_cast<size_t>(sourceWidth) * 4;
  interior_.resize(channels);
  exactColumn_.resize(channels);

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

  const auto T_v = static_cast<uint32_t>(targetHeight);
  const auto T_h = static_cast<int32_t>(targetWidth);
  for (const Run& run : runs_) {
    const int ty = run.row;
    // Only the source columns the run weighs, as in the fixed path.
    const size_t begin = static_cast<size_t>(horizontal_.spans[size_t(run.begin)].first) * 4;
    const size_t end = static_cast<size_t>(horizontal_.spans[size_t(run.end - 1)].last + 1) * 4;
    const size_t n = end - begin;
    uint32_t* column = exactColumn_.data() + begin;
    const Span& rows = vertical_.spans[static_cast<size_t>(ty)];
    const uint8_t* first = source + static_cast<size_t>(rows.first) * sourceStride + begin;
    const uint8_t* last = source + static_cast<size_t>(rows.last) * sourceStride + begin;
    if (rows.first == rows.last) {
      weighRow(first, rows.firstWeight, column, n, shift);
    } else if (narrowInterior) {
      std::memset(interior_.data(), 0, n * sizeof(uint16_t));
      for (int y = rows.first + 1; y < rows.last; ++y) {
        addRow(source + static_cast<size_t>(y) * sourceStride + begin, interior_.data(), n);
      }
      weighRows(interior_.data(), uint16_t(T_v), first, uint16_t(rows.firstWeight), last,
                uint16_t(rows.lastWeight), column, n, shift);
    } else {
      // Extreme reductions (over 256 rows to one): plain 32-bit sums.
      wideInterior.assign(n, 0);
      for (int y = rows.first + 1; y < rows.last; ++y) {
        const uint8_t* row = source + static_cast<size_t>(y) * sourceStride + begin;
        for (size_t i = 0; i < n; ++i) wideInterior[i] += row[i];
      }
      for (size_t i = 0; i < n; ++i) {
        column[i] =
            (wideInterior[i] * T_v + first[i] * rows.firstWeight + last[i] * rows.lastWeight) >>
            shift;
      }
    }

    // The horizontal pass: four channels a source pixel.
    const uint32_t* columns = exactColumn_.data();
    uint8_t* out = target + static_cast<size_t>(ty) * targetStride + size_t(run.begin) * 4;
    for (int tx = run.begin; tx < run.end; ++tx, out += 4) {
      const Span& span = horizontal_.spans[static_cast<size_t>(tx)];
      Pixel32 sum;
      if (span.first == span.last) {
        sum = load(&columns[size_t(span.first) * 4]) * int32_t(span.firstWeight);
      } else {
        Pixel32 interior = {0, 0, 0, 0};
        for (int x = span.first + 1; x < span.last; ++x) interior += load(&columns[size_t(x) * 4]);
        sum = interior * T_h + load(&columns[size_t(span.first) * 4]) * int32_t(span.firstWeight) +
              load(&columns[size_t(span.last) * 4]) * int32_t(span.lastWeight);
      }
      const PixelFloat mean = __builtin_convertvector(sum, PixelFloat) * scale + 0.5f;
      const Pixel8 bytes = __builtin_convertvector(__builtin_convertvector(mean, Pixel32), Pixel8);
      std::memcpy(out, &bytes, sizeof bytes);
    }
  }
}

}  // namespace orvane
