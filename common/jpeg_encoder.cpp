#include "common/jpeg_encoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

namespace orvane {

namespace {

constexpr int kBlockRows = 16;  // pixel rows in a row of blocks at 4:2:0
constexpr uint8_t kMarker = 0xFF, kStartOfScan = 0xDA, kEndOfImage = 0xD9, kRestart0 = 0xD0;

int blockRowsOf(int height) { return (height + kBlockRows - 1) / kBlockRows; }

// A JPEG that the coder wrote, taken apart: the header up to its coded data,
// and the coded data of each restart interval.
struct Split {
  std::span<const uint8_t> header;
  std::vector<std::span<const uint8_t>> pieces;
};

// False when `jpeg` is not laid out as the coder writes it: markers up to the
// start of the scan, then coded data in which every 0xFF is followed by a
// stuffed zero, a restart marker (numbered 0 to 7 in turn) or the end.
bool split(std::span<const uint8_t> jpeg, Split& out) {
  out.pieces.clear();
  size_t at = 2;  // past the start of image
  for (;;) {
    if (at + 4 > jpeg.size() || jpeg[at] != kMarker) return false;
    const uint8_t marker = jpeg[at + 1];
    at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    if (marker == kStartOfScan) break;
  }
  if (at > jpeg.size()) return false;
  out.header = jpeg.first(at);
  size_t begin = at;
  while (at < jpeg.size()) {
    const auto* found =
        static_cast<const uint8_t*>(std::memchr(jpeg.data() + at, kMarker, jpeg.size() - at));
    if (!found) return false;
    at = size_t(found - jpeg.data());
    if (at + 1 >= jpeg.size()) return false;
    const uint8_t next = jpeg[at + 1];
    if (next == 0) {
      at += 2;
      continue;
    }
    out.pieces.push_back(jpeg.subspan(begin, at - begin));
    if (next == kEndOfImage) return at + 2 == jpeg.size();
    if (next != kRestart0 + (out.pieces.size() - 1) % 8) return false;
    begin = at += 2;
  }
  return false;
}

}  // namespace

// libjpeg's compressor. Its errors end in error_exit, which must not return:
// it jumps back to the coding call, across libjpeg's own frames only, so no
// destructor is skipped.
struct JpegEncoder::Coder {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  jpeg_destination_mgr destination{};
  std::jmp_buf failed{};
  bool created = false;
  std::vector<uint8_t> bytes;  // the last picture coded or joined, and room to grow
  size_t written = 0;
  std::vector<JSAMPROW> rows;
  Split parts;

  Coder() {
    info.err = jpeg_std_error(&errors);
    errors.error_exit = [](j_common_ptr common) {
      std::longjmp(static_cast<Coder*>(common->client_data)->failed, 1);
    };
    errors.output_message = [](j_common_ptr) {};  // warnings are not printed
    info.client_data = this;
    destination.init_destination = [](j_compress_ptr) {};
    destination.term_destination = [](j_compress_ptr) {};
    // The buffer is full: twice the room, the coded bytes kept.
    destination.empty_output_buffer = [](j_compress_ptr compress) -> boolean {
      auto& coder = *static_cast<Coder*>(compress->client_data);
      const size_t used = coder.bytes.size();
      bool grown = true;
      try {
        coder.bytes.resize(used * 2);
      } catch (const std::bad_alloc&) {
        grown = false;
      }
      if (!grown) compress->err->error_exit(reinterpret_cast<j_common_ptr>(compress));
      coder.destination.next_output_byte = coder.bytes.data() + used;
      coder.destination.free_in_buffer = coder.bytes.size() - used;
      return TRUE;
    };
  }
  ~Coder() {
    if (created) jpeg_destroy_compress(&info);
  }
  Coder(const Coder&) = delete;
  Coder& operator=(const Coder&) = delete;

  bool create() {
    if (created) return true;
    if (setjmp(failed)) return false;
    jpeg_create_compress(&info);  // keeps err and client_data
    info.dest = &destination;
    created = true;
    return true;
  }

  // Codes `height` rows from `pixels` as a JPEG of their own, a restart
  // marker after every row of blocks, into bytes; then takes it apart into
  // `parts`. False on any failure.
  bool code(const uint8_t* pixels, int width, int height, size_t stride, int quality) {
    // Whatever may throw comes before the jump point.
    rows.resize(size_t(height));
    for (size_t y = 0; y < rows.size(); ++y)
      rows[y] = const_cast<JSAMPROW>(pixels + y * stride);  // libjpeg only reads them
    if (bytes.size() < 16384) bytes.resize(16384);
    if (!create() || !run(width, height, quality)) return false;
    written = bytes.size() - destination.free_in_buffer;
    return split(std::span(bytes).first(written), parts);
  }

  bool run(int width, int height, int quality) {
    if (setjmp(failed)) {
      jpeg_abort_compress(&info);
      return false;
    }
    destination.next_output_byte = bytes.data();
    destination.free_in_buffer = bytes.size();
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c)
      info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    info.dct_method = JDCT_ISLOW;
    info.restart_in_rows = 1;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
      jpeg_write_scanlines(&info, rows.data() + info.next_scanline,
                           info.image_height - info.next_scanline);
    }
    jpeg_finish_compress(&info);
    return true;
  }
};

JpegEncoder::JpegEncoder() = default;
JpegEncoder::~JpegEncoder() = default;

std::span<const uint8_t> JpegEncoder::encodeBGRX(const uint8_t* pixels, int width, int height,
                                                 size_t stride, int quality) {
  return encode(pixels, width, height, stride, quality, std::nullopt);
}

std::span<const uint8_t> JpegEncoder::encodeChangedBGRX(const uint8_t* pixels, int width,
                                                        int height, size_t stride, int quality,
                                                        std::span<const RowRange> changed) {
  return encode(pixels, width, height, stride, quality, changed);
}

std::span<const uint8_t> JpegEncoder::encode(const uint8_t* pixels, int width, int height,
                                             size_t stride, int quality,
                                             std::optional<std::span<const RowRange>> changed) {
  const bool kept = width == width_ && height == height_ && quality == quality_;
  width_ = 0;  // until the pieces are this picture's
  blockRowsCoded_ = 0;
  if (!pixels || width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION ||
      height > JPEG_MAX_DIMENSION || stride < size_t(width) * 4 || stride > 0x7fffffff ||
      quality < 1 || quality > 100) {
    return {};
  }
  try {
    if (!coder_) coder_ = std::make_unique<Coder>();
    if (!kept || !changed) return encodeWhole(pixels, width, height, stride, quality);
    const int blockRows = blockRowsOf(height);
    redo_.assign(size_t(blockRows), false);
    for (const RowRange& rows : *changed) {
      const int begin = std::max(rows.begin, 0), end = std::min(rows.end, height);
      if (begin >= end) continue;
      for (int r = begin / kBlockRows; r < blockRowsOf(end); ++r) redo_[size_t(r)] = true;
    }
    for (int r = 0; r < blockRows;) {
      if (!redo_[size_t(r)]) {
        ++r;
        continue;
      }
      int end = r + 1;
      while (end < blockRows && redo_[size_t(end)]) ++end;
      if (!recode(pixels, width, height, stride, quality, r, end))
        return encodeWhole(pixels, width, height, stride, quality);
      r = end;
    }
    join();  // into the coder's buffer: the pieces are copied out of it
  } catch (const std::bad_alloc&) {
    header_.clear();
    pieces_.clear();
    return {};
  }
  width_ = width;
  height_ = height;
  quality_ = quality;
  return std::span(coder_->bytes).first(coder_->written);
}

std::span<const uint8_t> JpegEncoder::encodeWhole(const uint8_t* pixels, int width, int height,
                                                  size_t stride, int quality) {
  Coder& coder = *coder_;
  blockRowsCoded_ += blockRowsOf(height);
  if (!coder.code(pixels, width, height, stride, quality)) return {};
  if (coder.parts.pieces.size() != size_t(blockRowsOf(height))) return {};
  header_.assign(coder.parts.header.begin(), coder.parts.header.end());
  pieces_.resize(coder.parts.pieces.size());
  for (size_t r = 0; r < pieces_.size(); ++r)
    pieces_[r].assign(coder.parts.pieces[r].begin(), coder.parts.pieces[r].end());
  width_ = width;
  height_ = height;
  quality_ = quality;
  return std::span(coder.bytes).first(coder.written);
}

bool JpegEncoder::recode(const uint8_t* pixels, int width, int height, size_t stride, int quality,
                         int first, int end) {
  // The rows of blocks as a picture of their own: each piece's coded data
  // depends on its own pixels alone, and on where the picture ends when it
  // holds the last row.
  const int top = first * kBlockRows, bottom = std::min(end * kBlockRows, height);
  blockRowsCoded_ += end - first;
  Coder& coder = *coder_;
  if (!coder.code(pixels + size_t(top) * stride, width, bottom - top, stride, quality) ||
      coder.parts.pieces.size() != size_t(end - first)) {
    return false;
  }
  for (int r = first; r < end; ++r) {
    const auto piece = coder.parts.pieces[size_t(r - first)];
    pieces_[size_t(r)].assign(piece.begin(), piece.end());
  }
  return true;
}

void JpegEncoder::join() {
  size_t size = header_.size() + 2 * pieces_.size();
  for (const auto& piece : pieces_) size += piece.size();
  std::vector<uint8_t>& picture = coder_->bytes;
  if (picture.size() < size) picture.resize(size);
  coder_->written = size;
  uint8_t* out = picture.data();
  const auto put = [&](std::span<const uint8_t> bytes) {
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    out += bytes.size();
  };
  put(header_);
  for (size_t r = 0; r < pieces_.size(); ++r) {
    put(pieces_[r]);
    *out++ = kMarker;
    *out++ = r + 1 < pieces_.size() ? uint8_t(kRestart0 + r % 8) : kEndOfImage;
  }
}

}  // namespace orvane
