#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/row_range.h"

namespace orvane {

// JPEG compression of 32-bit blue-green-red-x pixels with libjpeg-turbo
// (4:2:0, the fourth byte ignored).
//
// Every row of blocks (16 pixel rows) ends in a restart marker, which makes it
// a piece coded on its own: nothing carries over from one row of blocks to the
// next. The encoder keeps the pieces of the last picture it coded, so that a
// picture that changed in a few rows is coded again only there, and still
// comes out whole: byte for byte what coding all of it gives. The markers cost
// a few bytes a row of blocks.
//
// One encoder serves one thread.
class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // The JPEG bytes of the whole picture, valid until the next call; empty on
  // failure. `quality` is libjpeg's 1..100.
  std::span<const uint8_t> encodeBGRX(const uint8_t* pixels, int width, int height, size_t stride,
                                      int quality);

  // The same, for a picture that differs from the one the last call coded
  // only in the rows `changed`: only the rows of blocks that hold one of them
  // are coded again. When the last call coded no picture of this size and
  // quality, all of it is.
  std::span<const uint8_t> encodeChangedBGRX(const uint8_t* pixels, int width, int height,
                                             size_t stride, int quality,
                                             std::span<const RowRange> changed);

  // How many rows of blocks the last call coded.
  int blockRowsCoded() const { return blockRowsCoded_; }

 private:
  struct Coder;
  // Without `changed`, the whole picture.
  std::span<const uint8_t> encode(const uint8_t* pixels, int width, int height, size_t stride,
                                  int quality, std::optional<std::span<const RowRange>> changed);
  // Codes the whole picture and keeps its pieces; the coder's bytes.
  std::span<const uint8_t> encodeWhole(const uint8_t* pixels, int width, int height, size_t stride,
                                       int quality);
  // Codes rows of blocks [first, end) again and puts their pieces in place.
  bool recode(const uint8_t* pixels, int width, int height, size_t stride, int quality, int first,
              int end);
  // The kept header and pieces, joined by their markers, into the coder's
  // buffer.
  void join();

  std::unique_ptr<Coder> coder_;
  // The last picture coded: its size and quality (width 0: none), its header
  // (everything before the first piece) and the coded data of each row of
  // blocks, without the marker that ends it.
  int width_ = 0, height_ = 0, quality_ = 0;
  std::vector<uint8_t> header_;
  std::vector<std::vector<uint8_t>> pieces_;
  std::vector<bool> redo_;  // encodeChangedBGRX: the rows of blocks to code again
  int blockRowsCoded_ = 0;
};

}  // namespace orvane
