#include "settings_relay.h"

#include <gtest/gtest.h>

#include "fake/fake_key_value_store.h"
#include "fake/fake_main_queue.h"

namespace orvane::settings_relay {
namespace {

using nlohmann::json;

TEST(AnyCodable, KeepsEveryKindOfValue) {
  const json input =
      json::parse(R"({"a":true,"b":1,"c":1.5,"d":"x","e":null,"f":[1,"y",false],"g":{"h":[]},
                                     "i":0,"j":9223372036854775807,"k":9223372036854775808,"l":-9223372036854775809,
                                     "m":"5","n":{},"o":[null,null],"p":1.0})");
  auto decoded = AnyCodable::decode(input);
  ASSERT_TRUE(decoded);
  const json& v = decoded->value;
  EXPECT_TRUE(v["a"].is_boolean());
  EXPECT_TRUE(v["b"].is_number_integer() && !v["b"].is_number_unsigned());
  EXPECT_TRUE(v["i"].is_number_integer()) << "0 stays an integer, not a boolean";
  EXPECT_TRUE(v["c"].is_number_float());
  EXPECT_TRUE(v["d"].is_string());
  EXPECT_TRUE(v["e"].is_null());
  EXPECT_EQ(v["f"], json::parse(R"([1,"y",false])"));
  EXPECT_EQ(v["g"], json::parse(R"({"h":[]})"));
  EXPECT_EQ(v["j"].get<int64_t>(), INT64_MAX);
  EXPECT_TRUE(v["k"].is_number_float()) << "beyond 64 bits: a double";
  EXPECT_EQ(v["k"].get<double>(), 9223372036854775808.0);
  EXPECT_TRUE(v["l"].is_number_float());
  EXPECT_TRUE(v["m"].is_string()) << "digits in a string stay a string";
  EXPECT_TRUE(v["n"].is_object() && v["n"].empty());
  EXPECT_EQ(v["o"].size(), 2u) << "null keeps its place in an array";
  EXPECT_TRUE(v["p"].is_number_float());
  // Written back, the same values.
  EXPECT_EQ(json::parse(decoded->encode().dump())["f"], v["f"]);
  EXPECT_EQ(json::parse(decoded->encode().dump())["k"].get<double>(), 9223372036854775808.0);
}

struct CommandCase {
  std::string line;
  std::optional<std::string> cmd;  // nothing: not a valid command
  bool hasData = false;
  std::optional<std::string> version = std::nullopt;
  std::optional<std::string> deviceName = std::nullopt;
};

TEST(CommandDecoding, FollowsTheDecoderRules) {
  const CommandCase cases[] = {
      {R"({"cmd":"read"})", "read"},
      {R"({"cmd":"read","extra":1})", "read"},
      {R"({"cmd":"write","data":{"a":1},"version":"3","deviceName":"Desk"})", "write", true, "3",
       "Desk"},
      {R"({"cmd":"write","data":null,"version":null,"deviceName":null})", "write"},
      {R"({"cmd":"write","data":{},"version":"1"})", "write", true, "1"},
      {R"({"cmd":"write","data":{"a":1},"version":3})", std::nullopt},
      {R"({"cmd":"write","data":"{}","version":"3"})", std::nullopt},
      {R"({"cmd":"write","data":[1],"version":"3"})", std::nullopt},
      {R"({"cmd":"write","data":{},"deviceName":true})", std::nullopt},
      {R"({"cmd":1})", std::nullopt},
      {R"({"cmd":null})", std::nullopt},
      {R"({"data":{}})", std::nullopt},
      {"", std::nullopt},
      {"[]", std::nullopt},
      {R"("read")", std::nullopt},
      {R"({"cmd":"read"} {"cmd":"read"})", std::nullopt},
      {R"({"cmd":"read",})", std::nullopt},
      {"{\"cmd\":\"re\xff"
       "d\"}",
       std::nullopt},
      {std::string("{\"cmd\":\"read\"}\0", 15), std::nullopt},
      {R"({"cmd":"write","data":{"x":1e400},"version":"1"})", std::nullopt},
      {R"({"cmd":"write","data":{"x":18446744073709551616},"version":"1"})", "write", true, "1"},
      {R"({"cmd":"read","deep":)" + std::string(513, '[') + std::string(513, ']') + "}",
       std::nullopt},
      {R"({"cmd":"read","deep":)" + std::string(510, '[') + std::string(510, ']') + "}", "read"},
  };
  for (const auto& c : cases) {
    auto command = decodeCommand(c.line);
    SCOPED_TRACE(c.line.substr(0, 80));
    ASSERT_EQ(command.has_value(), c.cmd.has_value());
    if (!command) continue;
    EXPECT_EQ(command->cmd, *c.cmd);
    EXPECT_EQ(command->data.has_value(), c.hasData);
    EXPECT_EQ(command->version, c.version);
    EXPECT_EQ(command->deviceName, c.deviceName);
  }
}

struct Relay {
  fake::FakeKeyValueStore store;
  std::vector<json> lines;
  SettingsRelay relay{store, [this](std::string_view l) { lines.push_back(json::parse(l)); }};
  SettingsRelay::Next line(const std::string& text) { return relay.handleLine({text, false}); }
};

TEST(SettingsRelayCore, RepliesToEachCommand) {
  Relay r;
  r.line(R"({"cmd":"read"})");
  r.line(R"({"cmd":"write","data":{"a":"b","n":12},"version":"7","deviceName":"Desk"})");
  r.line(R"({"cmd":"read"})");
  r.line(R"({"cmd":"write","data":{},"version":"8"})");
  r.line(R"({"cmd":"sync"})");
  r.line(R"({"cmd":"write","data":{"a":1}})");
  r.line(R"({"cmd":"write","version":"3","data":null})");
  r.line(R"({"cmd":"READ"})");
  r.line("");
  EXPECT_EQ(r.relay.handleLine({"", true}), SettingsRelay::Next::readOn);
  const std::vector<json> expected = {
      json::object(),
      {{"ok", true}},
      {{"settings", {{"a", "b"}, {"n", 12}}}, {"version", "7"}, {"deviceName", "Desk"}},
      {{"ok", true}},
      {{"settings", json::object()}, {"version", "8"}, {"deviceName", "Desk"}},
      {{"error", "write requires data and version"}},
      {{"error", "write requires data and version"}},
      {{"error", "unknown command: READ"}},
      {{"error", "invalid command"}},
      {{"error", "invalid command"}},
  };
  EXPECT_EQ(r.lines, expected);
  // The settings are stored as bytes of compact JSON, the rest as strings.
  EXPECT_EQ(std::get<platform::Bytes>(r.store.entries[settingsKey]), platform::Bytes({'{', '}'}));
  EXPECT_EQ(std::get<std::string>(r.store.entries[versionKey]), "8");
}

TEST(SettingsRelayCore, SnapshotTakesOnlyValuesOfTheRightKind) {
  const std::string bytesOf[] = {R"([1,2])", "not json", R"({"ok":1})"};
  Relay r;
  r.store.entries[settingsKey] = platform::Bytes(bytesOf[0].begin(), bytesOf[0].end());
  r.store.entries[versionKey] = platform::Bytes{'1'};  // data where a string belongs
  r.store.entries[deviceNameKey] = std::string("Desk");
  r.relay.handleRead();
  r.store.entries[settingsKey] = platform::Bytes(bytesOf[1].begin(), bytesOf[1].end());
  r.relay.handleRead();
  r.store.entries[settingsKey] = std::string(bytesOf[2]);  // a string where data belongs
  r.relay.handleRead();
  const json deskOnly = {{"deviceName", "Desk"}};
  EXPECT_EQ(r.lines, (std::vector<json>{deskOnly, deskOnly, deskOnly}));
}

TEST(SettingsRelayCore, StoreFailuresAreReportedNotHidden) {
  Relay r;
  r.store.failure = platform::StoreFailure{"disk I/O error"};
  r.line(R"({"cmd":"write","data":{"a":1},"version":"1"})");
  r.line(R"({"cmd":"read"})");
  const json error = {{"error", "store unavailable: disk I/O error"}};
  EXPECT_EQ(r.lines, (std::vector<json>{error, error}));
  EXPECT_TRUE(r.store.entries.empty());
}

TEST(SettingsRelayCore, ObserveReportsAcceptedChangeReasons) {
  Relay r;
  EXPECT_EQ(r.line(R"({"cmd":"observe"})"), SettingsRelay::Next::observe);
  fake::FakeMainQueue queue;
  r.relay.handleObserve(queue);
  ASSERT_EQ(r.lines, (std::vector<json>{json::object()}));

  r.store.changeExternally(0);
  r.store.entries[versionKey] = std::string("9");
  const std::optional<int64_t> ignoredReasons[] = {2, 3, -1, INT64_MIN, std::nullopt};
  for (auto ignored : ignoredReasons) {
    r.store.changeExternally(ignored);
  }
  r.store.changeExternally(1);
  EXPECT_EQ(r.lines,
            (std::vector<json>{
                json::object(), {{"changed", true}}, {{"changed", true}, {"version", "9"}}}));
}

TEST(SettingsRelayCore, OneShotNames) {
  Relay r;
  EXPECT_EQ(r.relay.handleCommandName("observe"), SettingsRelay::Next::observe);
  r.relay.handleCommandName("read");
  r.relay.handleCommandName("sync");
  r.relay.handleCommandName("write");
  r.relay.handleCommandName("Read");
  EXPECT_EQ(r.lines, (std::vector<json>{json::object(),
                                        json::object(),
                                        {{"error", "unknown command: write"}},
                                        {{"error", "unknown command: Read"}}}));
  EXPECT_GE(r.store.synchronizations, 3);
}

}  // namespace
}  // namespace orvane::settings_relay
