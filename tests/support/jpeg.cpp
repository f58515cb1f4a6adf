/*
 * Decodes JPEG bytes with TurboJPEG into a packed RGB picture, giving an empty optional when
 * either the header or the body fails to decode, and compares colours channel by channel within a
 * tolerance.
 */
#include "support/jpeg.h"

#include <turbojpeg.h>

#include <cstdlib>

namespace orvane::test {

std::optional<Picture> decodeJpeg(const std::vector<uint8_t>& bytes) {
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  std::optional<Picture> picture;
  if (tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height, &subsampling,
                          &colorspace) == 0) {
    Picture p{width, height,
              std::vector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height) * 3)};
    // Pitch 0 makes each row width × 3 bytes, which matches the buffer, so a 4x2 image fills
    // exactly 24 bytes.
    if (tjDecompress2(handle, bytes.data(), bytes.size(), p.rgb.data(), width, 0, height, TJPF_RGB,
                      0) == 0) {
      picture = std::move(p);
    }
  }
  tjDestroy(handle);
  return picture;
}

bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

}  // namespace orvane::test
