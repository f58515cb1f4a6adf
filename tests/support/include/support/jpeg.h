#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::test {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// A decoded picture, 3 bytes (R, G, B) a pixel.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  Rgb at(int x, int y) const {
    const uint8_t* p =
        &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
    return {p[0], p[1], p[2]};
  }
};

std::optional<Picture> decodeJpeg(const std::vector<uint8_t>& bytes);

// True when every channel of `a` is within `tolerance` of `b`.
bool near(Rgb a, Rgb b, int tolerance);

}  // namespace orvane::test
