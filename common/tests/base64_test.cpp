/*
 * Checks base64Encode and base64Decode against the RFC 4648 test vectors, a round trip of every
 * byte value, and a set of inputs that decoding must refuse.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Views the text's characters as bytes without copying.
std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(Base64, EncodesTheRfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(bytesOf(plain)), encoded) << plain;
    auto decoded = base64Decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
}

TEST(Base64, UsesTheStandardAlphabetForEveryByte) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  std::string text = base64Encode(all);
  EXPECT_EQ(
      text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
      std::string::npos);
  // Decoding gives the same 256 bytes back.
  EXPECT_EQ(base64Decode(text), all);
}

// Refused here: missing or surplus padding, a trailing newline, the URL-safe '-' and '_', and
// padding at the front.
TEST(Base64, DecodingRejectsOtherForms) {
  for (std::string_view bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm-v", "Zm_v", "=Zm9"}) {
    EXPECT_FALSE(base64Decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace orvane
