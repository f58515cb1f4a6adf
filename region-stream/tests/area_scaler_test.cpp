#include "common/area_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>

namespace orvane {
namespace {

struct Image {
  int width, height;
  std::vector<uint8_t> bytes;
  Image(int w, int h) : width(w), height(h), bytes(size_t(w) * size_t(h) * 4) {}
  uint8_t& at(int x, int y, int c) {
    return bytes[(size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(c)];
  }
};

// The exact area average, in doubles: what every target pixel should be.
std::vector<double> exactAverage(Image& source, int tw, int th) {
  std::vector<double> out(size_t(tw) * size_t(th) * 4);
  const double sx = double(source.width) / tw, sy = double(source.height) / th;
  for (int ty = 0; ty < th; ++ty) {
    for (int tx = 0; tx < tw; ++tx) {
      const double x0 = tx * sx, x1 = (tx + 1) * sx, y0 = ty * sy, y1 = (ty + 1) * sy;
      double sum[4] = {};
      for (int y = int(y0); y < int(std::ceil(y1)); ++y) {
        const double wy = std::min(y1, y + 1.0) - std::max(y0, double(y));
        for (int x = int(x0); x < int(std::ceil(x1)); ++x) {
          const double wx = std::min(x1, x + 1.0) - std::max(x0, double(x));
          for (int c = 0; c < 4; ++c) sum[c] += wx * wy * source.at(x, y, c);
        }
      }
      for (int c = 0; c < 4; ++c)
        out[(size_t(ty) * size_t(tw) + size_t(tx)) * 4 + size_t(c)] = sum[c] / (sx * sy);
    }
  }
  return out;
}

double largestError(const std::vector<uint8_t>& got, const std::vector<double>& exact) {
  double largest = 0;
  for (size_t i = 0; i < got.size(); ++i) largest = std::max(largest, std::abs(got[i] - exact[i]));
  return largest;
}

double psnr(const std::vector<uint8_t>& got, const std::vector<double>& exact) {
  double squared = 0;
  for (size_t i = 0; i < got.size(); ++i) squared += (got[i] - exact[i]) * (got[i] - exact[i]);
  const double mse = squared / double(got.size());
  return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

std::vector<uint8_t> scaled(Image& source, int tw, int th,
                            AreaScaler::Instructions instructions = {}) {
  std::vector<uint8_t> out(size_t(tw) * size_t(th) * 4);
  AreaScaler scaler(instructions);
  scaler.scale(source.bytes.data(), source.width, source.height, size_t(source.width) * 4,
               out.data(), tw, th, size_t(tw) * 4);
  return out;
}

TEST(AreaScaler, MatchesTheExactAreaAverage) {
  // Sharp detail that a filter which skips source pixels would alias.
  Image source(1920, 1080);
  std::mt19937 random(7);
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < source.width; ++x) {
      source.at(x, y, 0) = uint8_t(((x / 3 + y / 5) % 2) * 255);
      source.at(x, y, 1) = uint8_t(random() & 0xff);
      source.at(x, y, 2) = uint8_t((x * 255) / 1919);
      source.at(x, y, 3) = 255;
    }
  }
  for (auto [tw, th] :
       {std::pair{300, 194}, {1280, 720}, {7, 3}, {1920, 1080}, {1000, 1080}, {2500, 1200}}) {
    const auto got = scaled(source, tw, th);
    const auto exact = exactAverage(source, tw, th);
    const double quality = psnr(got, exact);
    EXPECT_GE(quality, 50.0) << tw << " x " << th;
    // Off by at most the final rounding and a little: never a whole step more.
    EXPECT_LT(largestError(got, exact), 1.0) << tw << " x " << th;
    RecordProperty("psnr_" + std::to_string(tw) + "x" + std::to_string(th),
                   std::to_string(quality));
  }
}

// Reductions on either side of 64 source pixels to one, over 256 source rows
// to one target row, and a source so large that its sums no longer fit 32
// bits, take their own paths.
TEST(AreaScaler, MatchesTheExactAverageAtExtremes) {
  for (auto [sw, sh, tw, th] : {std::array{640, 192, 10, 3}, std::array{641, 195, 10, 3},
                                std::array{600, 1100, 3, 2}, std::array{4200, 4200, 97, 101}}) {
    Image source(sw, sh);
    std::mt19937 random(11);
    for (auto& b : source.bytes) b = uint8_t(random() & 0xff);
    EXPECT_GE(psnr(scaled(source, tw, th), exactAverage(source, tw, th)), 50.0)
        << sw << " x " << sh;
  }
}

TEST(AreaScaler, KeepsFlatAreasFlatAndIdentityExact) {
  Image flat(333, 77);
  for (size_t i = 0; i < flat.bytes.size(); ++i)
    flat.bytes[i] = uint8_t(i % 4 == 0 ? 255 : 17 * (i % 4));
  for (uint8_t b : scaled(flat, 31, 29)) EXPECT_TRUE(b == 255 || b == 17 || b == 34 || b == 51);

  Image image(50, 20);
  std::mt19937 random(3);
  for (auto& b : image.bytes) b = uint8_t(random() & 0xff);
  EXPECT_EQ(scaled(image, 50, 20), image.bytes);
}

// The vector passes and the portable ones compute the same fixed-point sums:
// their results must agree to the bit, including the rows' last channels that
// the vector loops leave to scalar code (an odd count of pixels among them),
// scales up, rows whose weights repeat every few target pixels (1000 -> 600
// every 3, 3840 -> 1280 every one), which the vector pass keeps only once,
// and target pixels that start at an odd source pixel, which the AVX2 pass
// weighs from the even one before (1300 -> 500 needs a second group of four
// taps for that).
TEST(AreaScaler, VectorAndPortablePathsAgree) {
  if (!AreaScaler().usesVectors()) GTEST_SKIP() << "no vector path here: one path only";
  for (auto [sw, sh, tw, th] :
       {std::array{1920, 1080, 300, 194}, std::array{1021, 333, 97, 41}, std::array{37, 23, 13, 7},
        std::array{50, 20, 123, 45}, std::array{17, 5, 17, 5}, std::array{640, 192, 10, 3},
        std::array{1, 1, 3, 2}, std::array{1000, 30, 600, 10}, std::array{3840, 24, 1280, 8},
        std::array{24, 3, 8, 1}, std::array{1300, 10, 500, 4}}) {
    Image source(sw, sh);
    std::mt19937 random(5);
    for (auto& b : source.bytes) b = uint8_t(random() & 0xff);
    EXPECT_EQ(scaled(source, tw, th, AreaScaler::Instructions::best),
              scaled(source, tw, th, AreaScaler::Instructions::portable))
        << sw << " x " << sh << " -> " << tw << " x " << th;
  }
}

// A partial update after a change must leave the same bits as scaling the
// changed source whole, on every path: fixed point (vector and portable),
// reductions past 64:1 (exact path), enlargements, and changes that touch
// the edges, overlap, lie outside the source or are empty.
TEST(AreaScaler, PartialUpdateGivesTheSameBitsAsAFullScale) {
  using A = AreaScaler::Area;
  struct Case {
    int sw, sh, tw, th;
    std::vector<A> changed;
  };
  const std::vector<Case> cases = {
      {1920, 1080, 300, 194, {{480, 270, 480, 270}}},                     // a window of 1/16
      {1920, 1080, 300, 194, {{0, 0, 1, 1}, {1919, 1079, 1, 1}}},         // corner pixels
      {1920, 1080, 1280, 720, {{100, 100, 24, 24}, {110, 900, 24, 24}}},  // the pointer, twice
      {1000, 60, 600, 20, {{7, 3, 13, 5}, {501, 30, 3, 30}, {990, 0, 10, 60}}},    // weights repeat
      {1300, 40, 500, 16, {{7, 3, 13, 5}, {651, 10, 2, 20}, {1297, 0, 3, 40}}},    // odd first pixels
      {1021, 333, 97, 41, {{5, 7, 300, 3}, {200, 0, 40, 333}, {250, 5, 10, 10}}},  // overlapping
      {640, 480, 640, 480, {{13, 17, 50, 1}}},                                     // same size
      {50, 20, 123, 45, {{10, 3, 7, 9}}},                                          // enlarging
      {4200, 700, 31, 9, {{1000, 100, 3, 3}, {4190, 690, 20, 20}}},  // past 64:1: exact
      {600, 1100, 3, 2, {{0, 500, 600, 1}}},                         // over 256 rows to one
      {300, 200, 40, 30, {{-20, -20, 30, 30}, {290, 190, 100, 100}, {50, 50, 0, 10}}},  // clipped
  };
  for (auto instructions : {AreaScaler::Instructions::best, AreaScaler::Instructions::portable}) {
    for (const Case& c : cases) {
      Image before(c.sw, c.sh), after(c.sw, c.sh);
      std::mt19937 random(9);
      for (auto& b : before.bytes) b = uint8_t(random() & 0xff);
      after.bytes = before.bytes;
      for (const A& a : c.changed) {
        for (int y = std::max(a.y, 0); y < std::min(a.y + a.height, c.sh); ++y)
          for (int x = std::max(a.x, 0); x < std::min(a.x + a.width, c.sw); ++x)
            for (int ch = 0; ch < 4; ++ch) after.at(x, y, ch) = uint8_t(random() & 0xff);
      }
      AreaScaler scaler(instructions);
      std::vector<uint8_t> target(size_t(c.tw) * size_t(c.th) * 4);
      scaler.scale(before.bytes.data(), c.sw, c.sh, size_t(c.sw) * 4, target.data(), c.tw, c.th,
                   size_t(c.tw) * 4);
      const std::vector<uint8_t> old = target;
      const auto rows = scaler.scaleChanged(after.bytes.data(), c.sw, c.sh, size_t(c.sw) * 4,
                                            target.data(), c.tw, c.th, size_t(c.tw) * 4, c.changed);
      const auto whole = scaled(after, c.tw, c.th, instructions);
      const std::string name =
          std::to_string(c.sw) + " x " + std::to_string(c.sh) + " -> " + std::to_string(c.tw) +
          " x " + std::to_string(c.th) +
          (instructions == AreaScaler::Instructions::best ? " (best)" : " (portable)");
      EXPECT_EQ(target, whole) << name;
      // The rows it says it redid: in order, apart, and every row that
      // changed among them.
      for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_LT(rows[i].begin, rows[i].end) << name;
        if (i > 0) {
          EXPECT_GT(rows[i].begin, rows[i - 1].end) << name;
        }
      }
      const size_t rowBytes = size_t(c.tw) * 4;
      for (int ty = 0; ty < c.th; ++ty) {
        const auto at = old.begin() + std::ptrdiff_t(size_t(ty) * rowBytes);
        if (std::equal(at, at + std::ptrdiff_t(rowBytes), whole.begin() + (at - old.begin())))
          continue;
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                                [&](const RowRange& r) { return ty >= r.begin && ty < r.end; }))
            << name << ": row " << ty << " changed";
      }
    }
  }
}

TEST(AreaScaler, PartialUpdateRedoesOnlyWhatTheChangeTouches) {
  Image source(400, 300);
  std::mt19937 random(4);
  for (auto& b : source.bytes) b = uint8_t(random() & 0xff);
  const int tw = 100, th = 75;  // 4:1 both ways
  std::vector<uint8_t> target(size_t(tw) * th * 4, 0);
  AreaScaler scaler;
  scaler.scale(source.bytes.data(), 400, 300, 1600, target.data(), tw, th, size_t(tw) * 4);
  // Marks where the scaler writes: everything it leaves alone stays 7.
  std::fill(target.begin(), target.end(), 7);
  const AreaScaler::Area changed[] = {{41, 6, 2, 1}};  // source columns 41-42, row 6
  const auto rows = scaler.scaleChanged(source.bytes.data(), 400, 300, 1600, target.data(), tw, th,
                                        size_t(tw) * 4, changed);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].begin, 1);
  EXPECT_EQ(rows[0].end, 2);
  for (int ty = 0; ty < th; ++ty) {
    for (int tx = 0; tx < tw; ++tx) {
      const bool touched = ty == 1 && tx == 10;
      EXPECT_EQ(target[(size_t(ty) * tw + size_t(tx)) * 4] != 7 || touched, touched)
          << tx << ", " << ty;
    }
  }
  // Other sizes than the last call's: the whole target.
  std::vector<uint8_t> small(size_t(50) * 50 * 4, 7);
  const auto all =
      scaler.scaleChanged(source.bytes.data(), 400, 300, 1600, small.data(), 50, 50, 200, changed);
  EXPECT_EQ(small, scaled(source, 50, 50));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].begin, 0);
  EXPECT_EQ(all[0].end, 50);
}

TEST(AreaScaler, HonoursStrides) {
  // Source rows padded to 64 bytes, target rows padded to 16.
  std::vector<uint8_t> source(64 * 2, 0xEE);
  for (int y = 0; y < 2; ++y) {
    for (int i = 0; i < 8; ++i)
      source[size_t(y) * 64 + size_t(i)] = uint8_t(y * 100 + 10);  // 2 pixels
  }
  std::vector<uint8_t> target(16, 0xAB);
  AreaScaler scaler;
  scaler.scale(source.data(), 2, 2, 64, target.data(), 1, 1, 16);
  EXPECT_EQ(target[0], 60);  // (10 + 110) / 2
  EXPECT_EQ(target[4], 0xAB) << "padding untouched";
}

}  // namespace
}  // namespace orvane
