#include "common/json_guard.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using nlohmann::json;

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string manyValues(size_t count, const std::string& each) {
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) text += (i ? "," : "") + each;
  return text + "]";
}

// The pass without a tree takes any valid line, however dense; only malformed
// text and nesting beyond the limit are refused.
TEST(ScanJsonLine, TakesEveryValidLineUpToTheDepthLimit) {
  const std::pair<std::string, bool> cases[] = {
      {R"({"cmd":"read","n":[1,2.5,null,true,"x",{}]})", true},
      {nested(512), true},
      {nested(513), false},
      {R"({"a":)" + nested(511) + "}", true},
      {R"({"a":)" + nested(512) + "}", false},
      {std::string(R"({"cmd":"read"})") + '\0', false},
      {std::string(R"({"cmd":"re)") + '\0' + R"(ad"})", false},
      {R"({"a":1} {"b":2})", false},
      {"{\"a\":\"\xff\"}", false},
      {"{\"a\":\"\xc3\"}", false},
      {"", false},
      {"[1,]", false},
      {"1e400", false},
      // A value every two bytes.
      {manyValues(5500, "0"), true},
      {manyValues(2000000, "0"), true},
      {manyValues(1000000, "[]"), true},
  };
  for (const auto& [text, accepted] : cases) {
    IgnoredJsonEvents ignore;
    EXPECT_EQ(scanJsonLine(text, ignore), accepted)
        << text.substr(0, 60) << " (" << text.size() << " bytes)";
  }
}

// The writer's text is what nlohmann::json::dump() gives for the same values.
TEST(JsonTextWriter, WritesWhatDumpWrites) {
  std::string text = "prefix ";
  JsonTextWriter writer(text);
  writer.startObject();
  writer.key("");
  writer.boolean(true);
  writer.key("n");
  writer.startArray();
  writer.integer(INT64_MIN);
  writer.unsignedInteger(UINT64_MAX);
  writer.floating(1.0);
  writer.floating(-0.0);
  writer.floating(1e300);
  writer.floating(0.1);
  writer.null();
  writer.boolean(false);
  writer.startObject();
  writer.endObject();
  writer.startArray();
  writer.endArray();
  writer.endArray();
  writer.key("s");
  writer.string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\u00e9");
  writer.endObject();
  const json same = {{"s", "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\u00e9"},
                     {"n",
                      {INT64_MIN, UINT64_MAX, 1.0, -0.0, 1e300, 0.1, nullptr, false, json::object(),
                       json::array()}},
                     {"", true}};
  // json's objects sort their members; these are already in that order.
  EXPECT_EQ(text, "prefix " + same.dump());
}

}  // namespace
}  // namespace orvane
