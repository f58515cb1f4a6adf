#include "common/jpeg_encoder.h"

#include <turbojpeg.h>

namespace orvane {

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
  if (buffer_) tjFree(buffer_);
  if (handle_) tjDestroy(handle_);
}

std::span<const uint8_t> JpegEncoder::encodeBGRX(const uint8_t* pixels, int width, int height,
                                                 size_t stride, int quality) {
  if (!handle_ || width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
      stride > 0x7fffffff) {
    return {};
  }
  // A buffer of the worst-case size is kept between frames, so TurboJPEG never
  // reallocates it.
  const unsigned long needed = tjBufSize(width, height, TJSAMP_420);
  if (needed == static_cast<unsigned long>(-1) || needed > 0x7fffffff) return {};
  if (needed > capacity_) {
    if (buffer_) tjFree(buffer_);
    buffer_ = tjAlloc(static_cast<int>(needed));
    capacity_ = buffer_ ? needed : 0;
    if (!buffer_) return {};
  }
  unsigned long size = capacity_;
  if (tjCompress2(handle_, pixels, width, static_cast<int>(stride), height, TJPF_BGRX, &buffer_,
                  &size, TJSAMP_420, quality, TJFLAG_NOREALLOC) != 0) {
    return {};
  }
  return {buffer_, size};
}

}  // namespace orvane
