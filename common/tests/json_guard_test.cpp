#include "common/json_guard.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string manyValues(size_t count, const std::string& each) {
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) text += (i ? "," : "") + each;
  return text + "]";
}

TEST(ParseJsonLine, RefusesWhatWouldCostFarMoreThanTheText) {
  const std::pair<std::string, bool> cases[] = {
      {R"({"cmd":"read","n":[1,2.5,null,true,"x",{}]})", true},
      {nested(511), true},
      {nested(512), true},
      {nested(513), false},
      {R"({"a":)" + nested(600) + "}", false},
      {std::string(R"({"cmd":"read"})") + '\0', false},
      {std::string(R"({"cmd":"re)") + '\0' + R"(ad"})", false},
      {R"({"a":1} {"b":2})", false},
      {"{\"a\":\"\xff\"}", false},
      {"", false},
      // Settings-like text: a value per dozen bytes or more.
      {manyValues(200000, R"({"key":"value"})"), true},
      // A value every two bytes: the tree would be some twenty times the text.
      {manyValues(2000000, "0"), false},
      {manyValues(1000000, "[]"), false},
  };
  for (const auto& [text, accepted] : cases) {
    EXPECT_EQ(!parseJsonLine(text).is_discarded(), accepted) << text.substr(0, 60) << " (" << text.size() << " bytes)";
  }
}

}  // namespace
}  // namespace orvane
