/*
 * Tests the settings relay in three layers: AnyCodable decoding to compact text, decodeCommand's
 * rules for a command line, and SettingsRelay's replies. The relay tests drive it through a fake
 * key-value store and a fake main queue. Tests seed the store directly or make it fail, fire
 * events on the queue, and compare the replies the relay sends in order. Each reply is kept both
 * as raw text and as parsed JSON, so a test can check values and exact bytes alike.
 */
#include "settings_relay.h"

#include <gtest/gtest.h>

#include "fake/fake_key_value_store.h"
#include "fake/fake_main_queue.h"

namespace orvane::settings_relay {
namespace {

using nlohmann::json;

std::string repeated(size_t count, const std::string& each, const std::string& separator = ",") {
  std::string text;
  // The separator goes before every copy but the first, so repeated(3, "0") is "0,0,0" and a count
  // of zero gives an empty string.
  for (size_t i = 0; i < count; ++i) text += (i ? separator : "") + each;
  return text;
}

// nested(2) is "[[]]": depth levels of arrays with the innermost one empty.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The text of every kind of value, as it is stored and sent back.
TEST(AnyCodable, WritesEachKindOfValueAsCompactText) {
  // Each input pairs with the compact text it must decode to, or with nothing when decode must
  // refuse it. Here 512 levels of arrays pass and 513 fail. Integers past the signed 64-bit range
  // become doubles, while 1e400 fails outright.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"a":true,"b":1,"c":1.5,"d":"x","e":null,"f":[1,"y",false],"g":{"h":[]}})",
       R"({"a":true,"b":1,"c":1.5,"d":"x","e":null,"f":[1,"y",false],"g":{"h":[]}})"},
      // Spaces go, members keep their order.
      {" { \"b\" : [ 1 , 2 ] ,\t\"a\" : \"x\" } ", R"({"b":[1,2],"a":"x"})"},
      {"0", "0"},
      {"1", "1"},
      {"-0", "0"},
      {"1.0", "1.0"},
      {"1E2", "100.0"},
      {"-1.5e-7", "-1.5e-07"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      // Beyond a signed 64-bit integer: a double.
      {"9223372036854775808", "9.223372036854776e+18"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {R"("5")", R"("5")"},
      {R"("q\"b\\s\/\b\f\n\r\t\u0001\u001f\u007f\u00e9\ud83d\ude00")",
       "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\u00e9\U0001F600\""},
      {"[null,null]", "[null,null]"},
      {"{}", "{}"},
      {"[]", "[]"},
      {nested(512), nested(512)},
      {nested(513), std::nullopt},
      {"1e400", std::nullopt},
      {"[1,]", std::nullopt},
      {R"({"a":1} {"b":2})", std::nullopt},
      {"\"\xff\"", std::nullopt},
      {std::string("[0,\0]", 5), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, compact] : cases) {
    // Inputs are cut to 80 bytes so the 512-level cases keep failure messages short.
    SCOPED_TRACE(text.substr(0, 80));
    auto decoded = AnyCodable::decode(text);
    // An ASSERT, so a mismatch in acceptance ends the test before the expected optional is
    // dereferenced.
    ASSERT_EQ(decoded.has_value(), compact.has_value());
    if (decoded) {
      EXPECT_EQ(decoded->value, *compact);
    }
  }
}

struct CommandCase {
  std::string line;
  std::optional<std::string> cmd;                  // nothing: not a valid command
  std::optional<std::string> data = std::nullopt;  // its compact text
  std::optional<std::string> version = std::nullopt;
  std::optional<std::string> deviceName = std::nullopt;
};

TEST(CommandDecoding, FollowsTheDecoderRules) {
  // 5500 zeros joined by commas plus two brackets make 11001 bytes, one value for every two bytes.
  const std::string zeros5500 = "[" + repeated(5500, "0") + "]";
  std::string oneCharacterKeys = "{";
  for (char key = 'a'; key <= 'z'; ++key)
    oneCharacterKeys += std::string(key == 'a' ? "" : ",") + '"' + key + "\":0";
  oneCharacterKeys += "}";
  // The command object itself spends one level of depth, so "deep" holding nested(511) reaches 512
  // and passes. Inside data one more level is spent, so nested(510) passes and nested(511) fails.
  // A null member counts as absent, and of a repeated member only the last is checked, so an
  // earlier value of the wrong type is forgiven.
  const CommandCase cases[] = {
      {R"({"cmd":"read"})", "read"},
      {R"({"cmd":"read","extra":1})", "read"},
      {R"({"cmd":"write","data":{"a":1},"version":"3","deviceName":"Desk"})", "write", R"({"a":1})",
       "3", "Desk"},
      {R"({"cmd":"write","data":null,"version":null,"deviceName":null})", "write"},
      {R"({"cmd":"write","data":{},"version":"1"})", "write", "{}", "1"},
      {R"({"cmd":"write","data":{"a":1},"version":3})", std::nullopt},
      {R"({"cmd":"write","data":"{}","version":"3"})", std::nullopt},
      {R"({"cmd":"write","data":[1],"version":"3"})", std::nullopt},
      {R"({"cmd":"write","data":{},"deviceName":true})", std::nullopt},
      {R"({"cmd":1})", std::nullopt},
      {R"({"cmd":null})", std::nullopt},
      {R"({"data":{}})", std::nullopt},
      {"", std::nullopt},
      {"[]", std::nullopt},
      {R"([{"cmd":"read"}])", std::nullopt},
      {R"("read")", std::nullopt},
      {R"({"cmd":"read"} {"cmd":"read"})", std::nullopt},
      {R"({"cmd":"read",})", std::nullopt},
      {"{\"cmd\":\"re\xff"
       "d\"}",
       std::nullopt},
      {std::string("{\"cmd\":\"read\"}\0", 15), std::nullopt},
      {R"({"cmd":"write","data":{"x":1e400},"version":"1"})", std::nullopt},
      {R"({"cmd":"write","data":{"x":18446744073709551616},"version":"1"})", "write",
       R"({"x":1.8446744073709552e+19})", "1"},
      {R"({"cmd":"read","deep":)" + nested(513) + "}", std::nullopt},
      {R"({"cmd":"read","deep":)" + nested(511) + "}", "read"},
      {R"({"cmd":"write","version":"1","data":{"deep":)" + nested(510) + "}}", "write",
       R"({"deep":)" + nested(510) + "}", "1"},
      {R"({"cmd":"write","version":"1","data":{"deep":)" + nested(511) + "}}", std::nullopt},
      // The members that matter may come in any order and inside others' names.
      {R"({"data":{"cmd":"x","version":2},"version":"v","x":{"cmd":1},"cmd":"write"})", "write",
       R"({"cmd":"x","version":2})", "v"},
      // Of a member given twice the last counts.
      {R"({"cmd":1,"cmd":"read"})", "read"},
      {R"({"cmd":"read","cmd":[]})", std::nullopt},
      {R"({"cmd":"write","version":3,"version":"3","data":{"a":1},"data":{"b":2}})", "write",
       R"({"b":2})", "3"},
      {R"({"cmd":"write","data":{"a":1},"data":null,"version":"3"})", "write", std::nullopt, "3"},
      {R"({"cmd":"write","data":"x","data":{},"version":"3"})", "write", "{}", "3"},
      // Dense settings: values every two bytes, whatever their number.
      {R"({"cmd":"write","data":{"z":)" + zeros5500 + R"(},"version":"1"})", "write",
       R"({"z":)" + zeros5500 + "}", "1"},
      {R"({"cmd":"write","data":)" + oneCharacterKeys + R"(,"version":"1"})", "write",
       oneCharacterKeys, "1"},
  };
  for (const auto& c : cases) {
    auto command = decodeCommand(c.line);
    SCOPED_TRACE(c.line.substr(0, 80));
    ASSERT_EQ(command.has_value(), c.cmd.has_value());
    if (!command) continue;
    EXPECT_EQ(command->cmd, *c.cmd);
    // The expected data must be present exactly when decoded data is, and only then is its compact
    // text compared.
    ASSERT_EQ(command->data.has_value(), c.data.has_value());
    if (c.data) {
      EXPECT_EQ(command->data->value, *c.data);
    }
    EXPECT_EQ(command->version, c.version);
    EXPECT_EQ(command->deviceName, c.deviceName);
  }
}

// Members are built in declaration order, so the store, queue and both reply lists exist before
// relay takes references to them and captures this. The sink keeps each reply twice, and
// json::parse throws on a reply that is not JSON, which fails the test.
struct Relay {
  fake::FakeKeyValueStore store;
  fake::FakeMainQueue queue;
  std::vector<std::string> texts;
  std::vector<json> lines;
  SettingsRelay relay{store, queue, [this](std::string_view l) {
                        texts.emplace_back(l);
                        lines.push_back(json::parse(l));
                      }};
  // Returns the relay's Next, so a test can check what the relay asks for after the line.
  SettingsRelay::Next line(const std::string& text) { return relay.handleLine({text, false}); }
};

TEST(SettingsRelayCore, RepliesToEachCommand) {
  // Many small values next to long strings: every acknowledged write reads
  // back whole, however its size is made up.
  const std::string zeros8000 = "[" + repeated(8000, "0") + "]";
  const std::string zeros5500 = "[" + repeated(5500, "0") + "]";
  // Together with zeros8000 (16001 bytes), a 60000-byte version makes one acknowledged write far
  // larger than the others.
  const std::string longVersion(60000, 'v');
  const std::string longName(400, 'n');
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
  // With the second field true, even empty text gets the "invalid command" reply, the tenth
  // expected line, and the call returns readOn.
  EXPECT_EQ(r.relay.handleLine({"", true}), SettingsRelay::Next::readOn);
  r.line(R"({"cmd":"write","data":{"ids":)" + zeros8000 + R"(},"version":")" + longVersion + "\"}");
  r.line(R"({"cmd":"read"})");
  r.line(R"({"cmd":"write","data":{"ids":)" + zeros5500 + R"(},"version":"9","deviceName":")" +
         longName + "\"}");
  r.line(R"({"cmd":"read"})");
  // A read of the empty store answers with an empty object, and sync answers as read does. A write
  // without deviceName keeps "Desk" from the earlier write. Missing or null data or version gives
  // the "requires" error, and command names are case-sensitive.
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
      {{"ok", true}},
      {{"settings", {{"ids", json::parse(zeros8000)}}},
       {"version", longVersion},
       {"deviceName", "Desk"}},
      {{"ok", true}},
      {{"settings", {{"ids", json::parse(zeros5500)}}}, {"version", "9"}, {"deviceName", longName}},
  };
  EXPECT_EQ(r.lines, expected);
  // The settings are stored as bytes of compact JSON, the rest as strings.
  const std::string stored = R"({"ids":)" + zeros5500 + "}";
  // Only the last write remains under each key, compact and with no spaces.
  EXPECT_EQ(std::get<platform::Bytes>(r.store.entries[settingsKey]),
            platform::Bytes(stored.begin(), stored.end()));
  EXPECT_EQ(std::get<std::string>(r.store.entries[versionKey]), "9");
}

TEST(SettingsRelayCore, SnapshotTakesOnlyValuesOfTheRightKind) {
  const std::string bytesOf[] = {R"([1,2])", "not json", R"({"ok":1})",
                                 R"( { "b" : 1 , "a" : [ ] } )"};
  Relay r;
  // A settings array is refused, and so is a version held as bytes; only deviceName, stored as a
  // string, reaches the reply.
  r.store.entries[settingsKey] = platform::Bytes(bytesOf[0].begin(), bytesOf[0].end());
  r.store.entries[versionKey] = platform::Bytes{'1'};  // data where a string belongs
  r.store.entries[deviceNameKey] = std::string("Desk");
  r.relay.handleRead();
  // Text that is not JSON drops the settings but not the device name.
  r.store.entries[settingsKey] = platform::Bytes(bytesOf[1].begin(), bytesOf[1].end());
  r.relay.handleRead();
  r.store.entries[settingsKey] = std::string(bytesOf[2]);  // a string where data belongs
  r.relay.handleRead();
  // Another program's spacing: sent on compact.
  r.store.entries[settingsKey] = platform::Bytes(bytesOf[3].begin(), bytesOf[3].end());
  r.store.entries[deviceNameKey] = std::string("D\xff");  // not UTF-8: repaired, still sent
  r.relay.handleRead();
  const json deskOnly = {{"deviceName", "Desk"}};
  // nlohmann::json objects compare without regard to member order, so the raw-text check below is
  // what proves "b" stays before "a" and the invalid byte became a raw U+FFFD.
  EXPECT_EQ(r.lines, (std::vector<json>{deskOnly,
                                        deskOnly,
                                        deskOnly,
                                        {{"settings", {{"a", json::array()}, {"b", 1}}},
                                         {"deviceName", "D\uFFFD"}}}));
  EXPECT_EQ(r.texts.back(), "{\"settings\":{\"b\":1,\"a\":[]},\"deviceName\":\"D\uFFFD\"}");
}

TEST(SettingsRelayCore, StoreFailuresAreReportedNotHidden) {
  Relay r;
  // The failure is set before any call, so the write and the read both fail with its message.
  r.store.failure = platform::StoreFailure{"disk I/O error"};
  r.line(R"({"cmd":"write","data":{"a":1},"version":"1"})");
  r.line(R"({"cmd":"read"})");
  const json error = {{"error", "store unavailable: disk I/O error"}};
  EXPECT_EQ(r.lines, (std::vector<json>{error, error}));
  // An empty store shows the failed write left no partial entry behind.
  EXPECT_TRUE(r.store.entries.empty());
}

TEST(SettingsRelayCore, ObserveReportsAcceptedChangeReasons) {
  Relay r;
  EXPECT_EQ(r.line(R"({"cmd":"observe"})"), SettingsRelay::Next::observe);
  // Observing starts with a snapshot; the store is empty, so it is an empty object.
  r.relay.handleObserve();
  ASSERT_EQ(r.lines, (std::vector<json>{json::object()}));

  // Reason 0 arrives before any version is stored, so its line carries only "changed".
  r.store.changeExternally(0);
  r.store.entries[versionKey] = std::string("9");
  // None of these reasons produces a line; only 0 and 1 are answered.
  const std::optional<int64_t> ignoredReasons[] = {2, 3, -1, INT64_MIN, std::nullopt};
  for (auto ignored : ignoredReasons) {
    r.store.changeExternally(ignored);
  }
  // The version stored directly is read at the moment of the change and sent with it.
  r.store.changeExternally(1);
  EXPECT_EQ(r.lines,
            (std::vector<json>{
                json::object(), {{"changed", true}}, {{"changed", true}, {"version", "9"}}}));
}

// The host closing its end of our output is the end of an observer: it reads
// nothing, so nothing else would tell it.
TEST(SettingsRelayCore, ObserveEndsWhenTheHostGoes) {
  Relay r;
  r.relay.handleObserve();
  ASSERT_EQ(r.queue.watchCount(), 1u);
  // A writable event on the host output and a hangup on any other descriptor both leave the queue
  // running.
  r.queue.fire(kHostOutput, MainQueue::writable);
  r.queue.fire(kHostOutput + 1, MainQueue::hangup);
  EXPECT_FALSE(r.queue.stopped());
  // Only a hangup on kHostOutput stops the queue and takes the single watch off it.
  r.queue.fire(kHostOutput, MainQueue::hangup);
  EXPECT_TRUE(r.queue.stopped());
  EXPECT_EQ(r.queue.watchCount(), 0u);
}

TEST(SettingsRelayCore, OneShotNames) {
  Relay r;
  // Observe returns Next::observe but writes no line itself, so the five expected replies belong
  // to the five names after it.
  EXPECT_EQ(r.relay.handleCommandName("observe"), SettingsRelay::Next::observe);
  r.relay.handleCommandName("read");
  r.relay.handleCommandName("sync");
  // As a bare name, write is refused as an unknown command.
  r.relay.handleCommandName("write");
  r.relay.handleCommandName("Read");
  r.relay.handleCommandName("a\xff");  // a name from the command line need not be UTF-8
  EXPECT_EQ(r.lines, (std::vector<json>{json::object(),
                                        json::object(),
                                        {{"error", "unknown command: write"}},
                                        {{"error", "unknown command: Read"}},
                                        {{"error", "unknown command: a\uFFFD"}}}));
  EXPECT_EQ(r.texts.back(), "{\"error\":\"unknown command: a\uFFFD\"}") << "raw U+FFFD";
  // At least three store synchronizations happen across these calls.
  EXPECT_GE(r.store.synchronizations, 3);
}

}  // namespace
}  // namespace orvane::settings_relay
