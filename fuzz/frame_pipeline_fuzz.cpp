// The frame pipeline over random sizes, strides and targets: the area scaler's
// vector and portable paths give the same bits, both within a step of the
// exact area average, row padding on either side is neither read nor written,
// redoing only what changed areas touch gives the bits of a whole scale, the
// scaled frame encodes as a JPEG of the target size, and coding it again only
// in the rows that were redone gives the bytes of coding it whole.
#include <fuzzer/FuzzedDataProvider.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "common/area_scaler.h"
#include "common/jpeg_encoder.h"

namespace {

using orvane::AreaScaler;

constexpr uint8_t kPadding = 0xA5;

// The exact area average of one channel of one target pixel, in doubles.
double exactAverage(const std::vector<uint8_t>& source, int sw, int sh, size_t stride, int tw,
                    int th, int tx, int ty, int c) {
  const double sx = double(sw) / tw, sy = double(sh) / th;
  const double x0 = tx * sx, x1 = (tx + 1) * sx, y0 = ty * sy, y1 = (ty + 1) * sy;
  double sum = 0;
  for (int y = int(y0); y < int(std::ceil(y1)) && y < sh; ++y) {
    const double wy = std::min(y1, y + 1.0) - std::max(y0, double(y));
    for (int x = int(x0); x < int(std::ceil(x1)) && x < sw; ++x) {
      const double wx = std::min(x1, x + 1.0) - std::max(x0, double(x));
      sum += wx * wy * source[size_t(y) * stride + size_t(x) * 4 + size_t(c)];
    }
  }
  return sum / (sx * sy);
}

std::vector<uint8_t> scaled(AreaScaler& scaler, const std::vector<uint8_t>& source, int sw, int sh,
                            size_t sourceStride, int tw, int th, size_t targetStride) {
  std::vector<uint8_t> target(targetStride * size_t(th), kPadding);
  scaler.scale(source.data(), sw, sh, sourceStride, target.data(), tw, th, targetStride);
  return target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // Reductions past 64 source pixels to one take the exact path: wide sources
  // for small targets now and then.
  const bool wide = input.ConsumeBool();
  const int sw = input.ConsumeIntegralInRange(1, wide ? 200 : 40);
  const int sh = input.ConsumeIntegralInRange(1, wide ? 200 : 40);
  const int tw = input.ConsumeIntegralInRange(1, wide ? 3 : 48);
  const int th = input.ConsumeIntegralInRange(1, wide ? 3 : 48);
  const size_t sourceStride = size_t(sw) * 4 + input.ConsumeIntegralInRange<size_t>(0, 40);
  const size_t targetStride = size_t(tw) * 4 + input.ConsumeIntegralInRange<size_t>(0, 40);
  // Areas that change in a next frame; any numbers, as a damage report might
  // give them, though only what lies inside the frame changes.
  std::vector<AreaScaler::Area> changed(input.ConsumeIntegralInRange<size_t>(0, 3));
  for (auto& area : changed) {
    area.x = input.ConsumeIntegralInRange(-8, sw + 8);
    area.y = input.ConsumeIntegralInRange(-8, sh + 8);
    area.width = input.ConsumeIntegralInRange(-2, sw + 8);
    area.height = input.ConsumeIntegralInRange(-2, sh + 8);
  }
  // Pixels from the input, repeated to fill the frame; padding bytes marked.
  std::vector<uint8_t> pattern = input.ConsumeRemainingBytes<uint8_t>();
  if (pattern.empty()) pattern.push_back(0);
  // The source ends right after its last pixel, as a frame's mapped memory may.
  std::vector<uint8_t> source(sourceStride * size_t(sh - 1) + size_t(sw) * 4, kPadding);
  size_t next = 0;
  for (int y = 0; y < sh; ++y) {
    for (size_t i = 0; i < size_t(sw) * 4; ++i)
      source[size_t(y) * sourceStride + i] = pattern[next++ % pattern.size()];
  }

  // Kept from input to input, as a stream keeps them from frame to frame while
  // the sizes change.
  static AreaScaler best, portable(AreaScaler::Instructions::portable);
  const auto got = scaled(best, source, sw, sh, sourceStride, tw, th, targetStride);
  if (got != scaled(portable, source, sw, sh, sourceStride, tw, th, targetStride)) std::abort();
  // A scaler keeps what depends on the sizes: a second frame gives the same.
  if (got != scaled(best, source, sw, sh, sourceStride, tw, th, targetStride)) std::abort();

  for (int ty = 0; ty < th; ++ty) {
    for (int tx = 0; tx < tw; ++tx) {
      for (int c = 0; c < 4; ++c) {
        const double exact = exactAverage(source, sw, sh, sourceStride, tw, th, tx, ty, c);
        const uint8_t value = got[size_t(ty) * targetStride + size_t(tx) * 4 + size_t(c)];
        if (std::fabs(value - exact) >= 1.0) std::abort();
      }
    }
    for (size_t i = size_t(tw) * 4; i < targetStride; ++i) {
      if (got[size_t(ty) * targetStride + i] != kPadding) std::abort();
    }
  }

  // The next frame, changed inside the areas only: redoing what they touch
  // gives the bits of scaling it whole.
  std::vector<uint8_t> nextFrame = source;
  for (const auto& area : changed) {
    for (int y = std::max(area.y, 0); y < std::min(area.y + std::max(area.height, 0), sh); ++y) {
      for (int x = std::max(area.x, 0); x < std::min(area.x + std::max(area.width, 0), sw); ++x) {
        for (size_t c = 0; c < 4; ++c)
          nextFrame[size_t(y) * sourceStride + size_t(x) * 4 + c] ^= 0x5A;
      }
    }
  }
  std::vector<uint8_t> patched;
  std::vector<orvane::RowRange> redone;
  for (AreaScaler* scaler : {&best, &portable}) {
    patched = scaled(*scaler, source, sw, sh, sourceStride, tw, th, targetStride);
    const auto rows = scaler->scaleChanged(nextFrame.data(), sw, sh, sourceStride, patched.data(),
                                           tw, th, targetStride, changed);
    redone.assign(rows.begin(), rows.end());
    if (patched != scaled(*scaler, nextFrame, sw, sh, sourceStride, tw, th, targetStride)) {
      std::abort();
    }
  }

  // Kept between inputs too, so that sizes and pictures change under it.
  static orvane::JpegEncoder encoder;
  auto jpeg = encoder.encodeBGRX(got.data(), tw, th, targetStride, 70);
  if (jpeg.empty()) std::abort();
  // Coding again only the rows the scaler redid gives what coding the next
  // frame's picture whole gives.
  const std::vector<uint8_t> first(jpeg.begin(), jpeg.end());
  const auto changedJpeg =
      encoder.encodeChangedBGRX(patched.data(), tw, th, targetStride, 70, redone);
  const std::vector<uint8_t> byRows(changedJpeg.begin(), changedJpeg.end());
  orvane::JpegEncoder fresh;
  const auto whole = fresh.encodeBGRX(patched.data(), tw, th, targetStride, 70);
  if (byRows != std::vector<uint8_t>(whole.begin(), whole.end())) std::abort();
  tjhandle decoder = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  const int status =
      tjDecompressHeader3(decoder, first.data(), static_cast<unsigned long>(first.size()), &width,
                          &height, &subsampling, &colorspace);
  tjDestroy(decoder);
  if (status != 0 || width != tw || height != th) std::abort();
  return 0;
}
