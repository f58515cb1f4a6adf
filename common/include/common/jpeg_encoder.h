#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvane {

// JPEG compression of 32-bit blue-green-red-x pixels with TurboJPEG (4:2:0,
// the alpha byte ignored). One encoder serves one thread.
class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // The JPEG bytes, valid until the next call; empty on failure. `quality` is
  // TurboJPEG's 1..100.
  std::span<const uint8_t> encodeBGRX(const uint8_t* pixels, int width, int height, size_t stride,
                                      int quality);

 private:
  void* handle_;
  unsigned char* buffer_ = nullptr;
  unsigned long capacity_ = 0;
};

}  // namespace orvane
