#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/row_range.h"

namespace orvane {

// Scales 32-bit pixels (four 8-bit channels, any order, all treated alike) by
// area averaging: every target pixel is the average of the source area it
// covers, partial source pixels weighted by the fraction covered. The aspect
// ratio is not kept: the whole source fills the whole target.
//
// The usual path is separable fixed point. Each target pixel's weights along
// an axis add up to exactly 2^14 (so flat areas stay flat and a same-size
// scale is the identity); the vertical pass keeps 7 bits below the 8-bit step
// and the horizontal pass rounds once at the end, so a result is off the exact
// average by well under a hundredth of a step before that rounding. With AVX2
// both passes are 16-bit multiply-adds into 32-bit sums and read the source
// once, near the cost of merely reading it.
//
// Beyond 64 source pixels to one target pixel along an axis, 14-bit weights
// lose precision; such scales take an exact integer path instead, where only
// the final division rounds.
//
// Everything that depends only on the sizes is kept between calls; one scaler
// serves one thread. Allocation failures throw std::bad_alloc.
class AreaScaler {
 public:
  // `portable` leaves out the vector code (AVX2 on x86-64, NEON on arm64)
  // even where the processor has it, so that tests can hold both to the same
  // results.
  enum class Instructions { best, portable };
  explicit AreaScaler(Instructions instructions = Instructions::best);

  // Whether this scaler runs the vector passes.
  bool usesVectors() const { return vectors_; }

  void scale(const uint8_t* source, int sourceWidth, int sourceHeight, size_t sourceStride,
             uint8_t* target, int targetWidth, int targetHeight, size_t targetStride);

  // A rectangle of source pixels.
  struct Area {
    int x = 0, y = 0, width = 0, height = 0;
  };

  // Redoes only the target pixels whose source area touches one of `changed`
  // and leaves the others as they are: given a target that holds this
  // scaler's last result for a source of the same size that differed from
  // this one only inside `changed`, it ends with the same bits as scale().
  // Cost follows the target pixels redone. Sizes other than the last call's
  // scale the whole frame. Returns the target rows it redid (all of them
  // when it scaled the whole frame), in order and apart, valid until the next
  // call.
  std::span<const RowRange> scaleChanged(const uint8_t* source, int sourceWidth, int sourceHeight,
                                         size_t sourceStride, uint8_t* target, int targetWidth,
                                         int targetHeight, size_t targetStride,
                                         std::span<const Area> changed);

 private:
  // Where each target pixel of one axis lies on the source axis, in units of
  // 1/target of a source pixel (so every overlap is a whole number): source
  // pixels first..last, the first weighing `firstWeight`, the last
  // `lastWeight`, those between `target` each; all add up to `source`.
  struct Span {
    int first = 0, last = 0;
    uint32_t firstWeight = 0, lastWeight = 0;
  };

  struct Axis {
    int sourceLength = 0, targetLength = 0;
    std::vector<Span> spans;
    // The fixed-point weights: `taps` a target pixel (padded with zeros to a
    // multiple of 4), from source pixel first[t] on; 0 when the exact path
    // serves.
    int taps = 0;
    std::vector<int> first;
    std::vector<int16_t> weights;
    bool build(int source, int target);  // whether anything changed
  };

  // Part of one target row: pixels [begin, end) of row `row`.
  struct Run {
    int row = 0, begin = 0, end = 0;
  };

  // Builds what depends on the sizes; whether anything changed.
  bool prepare(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);
  void scaleRuns(const uint8_t* source, size_t sourceStride, uint8_t* target, size_t targetStride);
  void scaleFixed(const uint8_t* source, size_t sourceStride, uint8_t* target, size_t targetStride);
  void scaleExactly(const uint8_t* source, size_t sourceStride, uint8_t* target,
                    size_t targetStride);

  bool vectors_;
  Axis horizontal_, vertical_;
  // The AVX2 horizontal pass: each target pixel's first source pixel,
  // rounded down to an even one, and its weights from there on, in
  // pairedGroups_ groups of four as it multiplies them, of one period of
  // pairedPeriod_ target pixels (0: not built) and up to seven more.
  std::vector<int> pairedFirst_;
  std::vector<int16_t> paired_;
  int pairedGroups_ = 0;
  int pairedPeriod_ = 0;
  std::vector<uint16_t> column_;       // one target row's vertical averages, padded
  std::vector<uint16_t> interior_;     // exact path: sum of the interior source rows
  std::vector<uint32_t> exactColumn_;  // exact path: the weighted vertical sums
  std::vector<Run> runs_;              // what the current call redoes, row by row
  std::vector<Area> touched_;          // scaleChanged: the target rectangles to redo
  std::vector<RowRange> rowsRedone_;   // scaleChanged: the rows of runs_
};

}  // namespace orvane
