#include "common/jpeg_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "support/jpeg.h"

namespace orvane {
namespace {

using Bytes = std::vector<uint8_t>;

// Blue-green-red-x pixels: smooth gradients with a little noise, so that
// every block codes to something different.
struct Picture {
  int width, height;
  Bytes pixels;
  std::mt19937 random{5};

  Picture(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h) * 4) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &pixels[(size_t(y) * size_t(w) + size_t(x)) * 4];
        p[0] = uint8_t(x * 3 + noise());
        p[1] = uint8_t(y * 5 + noise());
        p[2] = uint8_t((x + y) * 2 + noise());
        p[3] = uint8_t(random());  // ignored
      }
    }
  }
  int noise() { return int(random() % 24); }
  size_t stride() const { return size_t(width) * 4; }
  // New pixels in rows [begin, end), clipped to the picture.
  void change(RowRange rows) {
    for (int y = std::max(rows.begin, 0); y < std::min(rows.end, height); ++y) {
      for (size_t i = 0; i < stride(); ++i) pixels[size_t(y) * stride() + i] = uint8_t(random());
    }
  }
};

// Byte for byte the same; where they part when not.
testing::AssertionResult same(std::span<const uint8_t> got, const Bytes& expected) {
  const auto [a, b] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  if (a == got.end() && b == expected.end()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << got.size() << " bytes against " << expected.size()
                                     << ", first apart at " << (a - got.begin());
}

Bytes wholeCoding(const Picture& picture, int quality = 70) {
  JpegEncoder fresh;
  const auto jpeg = fresh.encodeBGRX(picture.pixels.data(), picture.width, picture.height,
                                     picture.stride(), quality);
  return {jpeg.begin(), jpeg.end()};
}

// A picture coded again only where it changed is the whole picture, byte for
// byte what coding all of it gives: rows of blocks (16 pixel rows) at the
// edges, inside, across their borders and apart, the last one short, change
// upon change, and rows that lie outside the picture.
TEST(JpegEncoder, ChangedRowsGiveTheBytesOfAWholeCoding) {
  struct Case {
    int width, height;
    std::vector<RowRange> changed;
    int coded;  // rows of blocks coded again
  };
  const std::vector<Case> cases = {
      {300, 194, {{50, 60}}, 1},                       // inside one row of blocks
      {300, 194, {{60, 70}}, 2},                       // across a border
      {300, 194, {{0, 1}}, 1},                         // the first row
      {300, 194, {{193, 194}}, 1},                     // the last row, in a short row of blocks
      {300, 194, {{5, 6}, {150, 170}}, 3},             // apart
      {300, 194, {{150, 170}, {5, 6}}, 3},             // apart, out of order
      {300, 194, {{20, 40}, {30, 100}}, 6},            // overlapping
      {300, 194, {{0, 194}}, 13},                      // all of it
      {300, 194, {{-5, 3}, {190, 300}}, 3},            // partly outside
      {300, 194, {{-20, -1}, {194, 400}, {7, 7}}, 0},  // outside or empty: nothing changed
      {300, 194, {}, 0},                               // nothing changed
      {17, 33, {{16, 17}}, 1},                         // sizes off the block grid
      {17, 33, {{32, 33}}, 1},
      {1, 1, {{0, 1}}, 1},
      {640, 16, {{3, 4}}, 1},  // one row of blocks
      {1280, 720, {{300, 310}, {700, 720}}, 4},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.width) + " x " + std::to_string(c.height);
    Picture picture(c.width, c.height);
    JpegEncoder encoder;
    ASSERT_FALSE(
        encoder.encodeBGRX(picture.pixels.data(), c.width, c.height, picture.stride(), 70).empty())
        << name;
    for (int turn = 0; turn < 2; ++turn) {
      for (const RowRange& rows : c.changed) picture.change(rows);
      const auto jpeg = encoder.encodeChangedBGRX(picture.pixels.data(), c.width, c.height,
                                                  picture.stride(), 70, c.changed);
      EXPECT_TRUE(same(jpeg, wholeCoding(picture))) << name << ", turn " << turn;
      EXPECT_EQ(encoder.blockRowsCoded(), c.coded) << name << ", turn " << turn;
    }
  }
}

// What comes out is a picture that decoders read back, restart markers and
// all.
TEST(JpegEncoder, DecodesToThePicture) {
  Picture picture(100, 50);
  for (size_t i = 0; i < picture.pixels.size(); i += 4) {
    picture.pixels[i] = 200;  // blue
    picture.pixels[i + 1] = 100;
    picture.pixels[i + 2] = 30;
  }
  JpegEncoder encoder;
  encoder.encodeBGRX(picture.pixels.data(), 100, 50, picture.stride(), 70);
  for (int y = 16; y < 32; ++y) {
    for (int x = 0; x < 100; ++x) picture.pixels[(size_t(y) * 100 + size_t(x)) * 4 + 2] = 150;
  }
  const RowRange changed[] = {{16, 32}};
  const auto jpeg =
      encoder.encodeChangedBGRX(picture.pixels.data(), 100, 50, picture.stride(), 70, changed);
  const auto decoded = test::decodeJpeg(Bytes(jpeg.begin(), jpeg.end()));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->width, 100);
  ASSERT_EQ(decoded->height, 50);
  for (const auto& [y, rgb] :
       {std::pair{5, test::Rgb{30, 100, 200}}, {24, {150, 100, 200}}, {45, {30, 100, 200}}}) {
    const test::Rgb got = decoded->at(50, y);
    EXPECT_TRUE(test::near(got, rgb, 6))
        << "row " << y << ": " << got.r << " " << got.g << " " << got.b;
  }
}

// Rows coded again belong to the last picture coded: after another size, another
// quality or a failed call, the whole picture is coded, whatever the rows say.
TEST(JpegEncoder, CodesAllOfAPictureTheLastCallDidNotCode) {
  Picture picture(300, 194);
  const RowRange changed[] = {{0, 1}};
  struct Case {
    std::string name;
    int width, height, quality;
  };
  const Case before[] = {
      {"another width", 290, 194, 70},
      {"another height", 300, 180, 70},
      {"another quality", 300, 194, 80},
      {"a failed call", 300, 0, 70},
  };
  for (const Case& c : before) {
    Picture other(c.width, std::max(c.height, 1));
    JpegEncoder encoder;
    encoder.encodeBGRX(picture.pixels.data(), 300, 194, picture.stride(), 70);
    encoder.encodeBGRX(other.pixels.data(), c.width, c.height, other.stride(), c.quality);
    const auto jpeg =
        encoder.encodeChangedBGRX(picture.pixels.data(), 300, 194, picture.stride(), 70, changed);
    EXPECT_TRUE(same(jpeg, wholeCoding(picture))) << c.name;
    EXPECT_EQ(encoder.blockRowsCoded(), 13) << c.name;
  }
}

TEST(JpegEncoder, RefusesWhatItCannotCode) {
  Picture picture(64, 64);
  const uint8_t* p = picture.pixels.data();
  struct Case {
    std::string name;
    const uint8_t* pixels;
    int width, height;
    size_t stride;
    int quality;
  };
  const Case cases[] = {
      {"no pixels", nullptr, 64, 64, 256, 70},
      {"no width", p, 0, 64, 256, 70},
      {"negative height", p, 64, -1, 256, 70},
      {"wider than JPEG allows", p, 65501, 1, 65501 * 4, 70},
      {"rows shorter than the width", p, 64, 64, 255, 70},
      {"quality 0", p, 64, 64, 256, 0},
      {"quality 101", p, 64, 64, 256, 101},
  };
  JpegEncoder encoder;
  for (const Case& c : cases) {
    EXPECT_TRUE(encoder.encodeBGRX(c.pixels, c.width, c.height, c.stride, c.quality).empty())
        << c.name;
  }
  EXPECT_FALSE(encoder.encodeBGRX(p, 64, 64, 256, 70).empty()) << "still codes afterwards";
}

}  // namespace
}  // namespace orvane
