// The program as the host runs it, over a real SQLite file in a folder of the
// test's own.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>

#include "relay_program.h"

namespace orvane::settings_relay {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::ChildProcess;
namespace fs = std::filesystem;

TEST_F(SettingsRelayProgram, LineModeRoundTrips) {
  auto zeros = [](int count) {
    json array = json::array();
    for (int i = 0; i < count; ++i) array.push_back(0);
    return array;
  };
  const std::string longVersion(60000, 'v'), longName(400, 'n');
  const std::vector<std::pair<std::string, json>> steps = {
      {R"({"cmd":"read"})", json::object()},
      {R"({"cmd":"write","data":{"a":"b","n":12},"version":"7","deviceName":"Desk"})",
       {{"ok", true}}},
      {R"({"cmd":"read","extra":1})",
       {{"settings", {{"a", "b"}, {"n", 12}}}, {"version", "7"}, {"deviceName", "Desk"}}},
      {R"({"cmd":"write","data":{"x":[1,null,{"y":1.5}],"big":18446744073709551616},"version":"8"})",
       {{"ok", true}}},
      {R"({"cmd":"sync"})",
       {{"settings", {{"x", {1, nullptr, {{"y", 1.5}}}}, {"big", 18446744073709551616.0}}},
        {"version", "8"},
        {"deviceName", "Desk"}}},
      // Many small values, alone or next to long strings: taken, and read back
      // whole.
      {json{{"cmd", "write"}, {"data", {{"ids", zeros(5500)}}}, {"version", "1"}}.dump(),
       {{"ok", true}}},
      {json{{"cmd", "write"}, {"data", {{"ids", zeros(8000)}}}, {"version", longVersion}}.dump(),
       {{"ok", true}}},
      {R"({"cmd":"read"})",
       {{"settings", {{"ids", zeros(8000)}}}, {"version", longVersion}, {"deviceName", "Desk"}}},
      {json{{"cmd", "write"},
            {"data", {{"ids", zeros(5500)}}},
            {"version", "2"},
            {"deviceName", longName}}
           .dump(),
       {{"ok", true}}},
      {R"({"cmd":"read"})",
       {{"settings", {{"ids", zeros(5500)}}}, {"version", "2"}, {"deviceName", longName}}},
      {R"({"cmd":"write","data":{},"version":"9","deviceName":"Laptop"})", {{"ok", true}}},
      {R"({"cmd":"read"})",
       {{"settings", json::object()}, {"version", "9"}, {"deviceName", "Laptop"}}},
  };
  std::vector<std::string> lines;
  std::vector<json> expected;
  for (const auto& [line, reply] : steps) {
    lines.push_back(line);
    expected.push_back(reply);
  }
  EXPECT_EQ(exchange(lines), expected);
  // One-shot modes see the same store; extra arguments are ignored.
  EXPECT_EQ(oneShot({"read"}), expected.back());
  EXPECT_EQ(oneShot({"sync", "x"}), expected.back());
  EXPECT_EQ(oneShot({"write"}), (json{{"error", "unknown command: write"}}));
  EXPECT_EQ(oneShot({"Read"}), (json{{"error", "unknown command: Read"}}));
  // A name that is not UTF-8 is still answered, its bytes repaired.
  auto run = test::runProgram(SETTINGS_RELAY, {"a\xff"}, env());
  EXPECT_EQ(run.out, "{\"error\":\"unknown command: a\uFFFD\"}\n");
  EXPECT_EQ(run.status, 0);
}

TEST_F(SettingsRelayProgram, StoresTypedValues) {
  exchange({R"({"cmd":"write","data":{"b":[1,2],"a":"x"},"version":"3","deviceName":"Desk"})"});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT key, typeof(value), CAST(value AS TEXT) FROM entries ORDER BY key",
                     -1, &select, nullptr);
  std::vector<std::string> rows;
  while (sqlite3_step(select) == SQLITE_ROW) {
    rows.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 0))) +
                   " " + reinterpret_cast<const char*>(sqlite3_column_text(select, 1)) + " " +
                   reinterpret_cast<const char*>(sqlite3_column_text(select, 2)));
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  EXPECT_EQ(rows, (std::vector<std::string>{"syncedDeviceName text Desk",
                                            R"(syncedSettings blob {"b":[1,2],"a":"x"})",
                                            "syncedSettingsVersion text 3"}));
}

TEST_F(SettingsRelayProgram, FindsTheStoreUnderHomeWithoutXdgDataHome) {
  auto run = test::runProgram(SETTINGS_RELAY, {"read"},
                              {{"XDG_DATA_HOME", std::nullopt}, {"HOME", home_.string()}});
  EXPECT_EQ(run.out, "{}\n");
  EXPECT_TRUE(fs::exists(home_ / ".local/share/com.orvane.settings-relay/store.sqlite3"));
}

TEST_F(SettingsRelayProgram, ErrorReplies) {
  EXPECT_EQ(exchange({
                "",
                "\r",
                R"({"cmd":"write","data":{"a":1}})",
                R"({"cmd":"write","version":"3","data":null})",
                R"({"cmd":"write","data":{"a":1},"version":3})",
                R"({"cmd":"READ"})",
                "not json",
            }),
            (std::vector<json>{
                {{"error", "invalid command"}},
                {{"error", "invalid command"}},
                {{"error", "write requires data and version"}},
                {{"error", "write requires data and version"}},
                {{"error", "invalid command"}},
                {{"error", "unknown command: READ"}},
                {{"error", "invalid command"}},
            }));
  // No line at all: status 0, nothing written.
  auto run = test::runProgram(SETTINGS_RELAY, {}, env());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
}

TEST_F(SettingsRelayProgram, BadInputIsAnsweredAndSurvived) {
  const json invalid = {{"error", "invalid command"}};
  const std::vector<std::pair<std::string, json>> cases = {
      {"\xff\xfe", invalid},
      {"{\"cmd\":\"re\xc3\"}", invalid},
      {std::string("{\"cmd\":\"read\"}\0", 15), invalid},
      {std::string("\0\0\0", 3), invalid},
      {R"({"cmd":"write","data":{"x":1e400},"version":"1"})", invalid},
      {R"({"cmd":"write","data":{"x":18446744073709551616},"version":"2"})", {{"ok", true}}},
      {std::string(100000, '['), invalid},
      {std::string(100000, '[') + std::string(100000, ']'), invalid},
      {R"({"cmd":"write","data":{"x":)" + std::string(100000, '{') + "}", invalid},
      {R"({"cmd":")" + std::string(20 << 20, 'r') + R"("})", invalid},
      {R"({"cmd":"read"})", {{"settings", {{"x", 18446744073709551616.0}}}, {"version", "2"}}},
  };
  auto child = lineMode();
  for (const auto& [line, reply] : cases) {
    ASSERT_TRUE(child->writeLine(line));
    auto got = child->readLine(30s);
    ASSERT_TRUE(got) << line.substr(0, 40);
    EXPECT_EQ(json::parse(*got), reply) << line.substr(0, 40);
  }
  child->closeInput();
  EXPECT_EQ(child->wait(), 0);
}

// Lines of nothing but small values, as large as a line may be: each is taken,
// reads back whole, and costs a small multiple of its own size at the peak
// (a tree of its values would cost twenty times and more).
TEST_F(SettingsRelayProgram, DenseSettingsReadBackWholeInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // Memory means nothing under ASan, and a full-sized line costs minutes there.
  constexpr size_t kLine = size_t{1} << 20;
#else
  constexpr size_t kLine = (size_t{16} << 20) - 4096;  // just under the line cap
#endif
  const std::string head = R"({"cmd":"write","version":"1","data":{"v":[)";
  const std::string tail = "]}}";
  // Fills the array of "v" with `each`, comma-separated, up to the line size.
  auto fill = [&](const std::string& each) {
    std::string line = head + each;
    line.reserve(kLine);
    while (line.size() + 1 + each.size() + tail.size() <= kLine) (line += ',') += each;
    return line + tail;
  };
  std::string oneCharacterKeys = "{";
  for (char c : std::string("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")) {
    oneCharacterKeys += std::string(oneCharacterKeys.size() > 1 ? "," : "") + '"' + c + "\":0";
  }
  oneCharacterKeys += "}";
  // The line's object, "data" and "v" take three levels: 509 more reach the limit.
  const std::string deep = std::string(509, '[') + std::string(509, ']');
  const std::pair<const char*, std::string> lines[] = {
      {"an array of zeros", fill("0")},
      {"objects of one-character keys", fill(oneCharacterKeys)},
      {"deep arrays just under the limit", fill(deep)},
  };
  for (const auto& [name, line] : lines) {
    SCOPED_TRACE(name);
    ASSERT_LE(line.size(), kLine);
    auto child = lineMode();
    child->writeLine(R"({"cmd":"read"})");
    ASSERT_TRUE(child->readLine());
    const long before = child->residentKb();
    ASSERT_TRUE(child->writeLine(line));
    ASSERT_EQ(child->readLine(60s), R"({"ok":true})");
    child->writeLine(R"({"cmd":"read"})");
    auto reply = child->readLine(60s);
    ASSERT_TRUE(reply);
    // "data" as sent: from its opening brace to the line's last one.
    const size_t open = head.size() - std::string(R"({"v":[)").size();
    const std::string data = line.substr(open, line.size() - 1 - open);
    EXPECT_NE(reply->find("\"settings\":" + data), std::string::npos) << "settings not whole";
    EXPECT_NE(reply->find(R"("version":"1")"), std::string::npos);
    EXPECT_EQ(reply->size(), std::string(R"({"settings":,"version":"1"})").size() + data.size());
    const double peak = double(child->peakResidentKb() - before) * 1024 / double(line.size());
    std::cout << name << ": " << line.size() << " bytes, peak " << peak << " times the line\n";
    RecordProperty(std::string("peak_per_line_") + name[0], std::to_string(peak));
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(peak, 8.0);
#endif
    child->closeInput();
    EXPECT_EQ(child->wait(), 0);
  }
}

TEST_F(SettingsRelayProgram, ObserveReportsAnotherProcessesWrite) {
  ChildProcess observer(SETTINGS_RELAY, {}, env());
  observer.writeLine(R"({"cmd":"observe"})");
  EXPECT_EQ(observer.readLine(), "{}");
  observer.writeLine(R"({"cmd":"read"})");  // not read any more: no reply

  exchange({R"({"cmd":"write","data":{"k":1},"version":"5","deviceName":"Other"})"});
  auto change = observer.readLine(1s);
  ASSERT_TRUE(change) << "no change line within a second";
  EXPECT_EQ(
      json::parse(*change),
      (json{
          {"changed", true}, {"settings", {{"k", 1}}}, {"version", "5"}, {"deviceName", "Other"}}));

  exchange({R"({"cmd":"write","data":{"k":2},"version":"6"})"});
  change = observer.readLine(1s);
  ASSERT_TRUE(change);
  EXPECT_EQ(json::parse(*change)["version"], "6");

  // A change line far longer than the pipe holds still arrives whole.
  const std::string big(4 << 20, 'b');
  exchange({R"({"cmd":"write","data":{"big":")" + big + R"("},"version":"7"})"});
  change = observer.readLine(10s);
  ASSERT_TRUE(change);
  EXPECT_EQ(json::parse(*change), (json{{"changed", true},
                                        {"settings", {{"big", big}}},
                                        {"version", "7"},
                                        {"deviceName", "Other"}}));

  // Closing its input does not end an observer; the host terminates it.
  observer.closeInput();
  EXPECT_FALSE(observer.wait(300ms));
  observer.kill(SIGTERM);
  observer.wait();
}

TEST_F(SettingsRelayProgram, OneShotObserveReportsChanges) {
  ChildProcess observer(SETTINGS_RELAY, {"observe"}, env());
  EXPECT_EQ(observer.readLine(), "{}");
  exchange({R"({"cmd":"write","data":{},"version":"1"})"});
  auto change = observer.readLine(1s);
  ASSERT_TRUE(change);
  EXPECT_EQ(json::parse(*change),
            (json{{"changed", true}, {"settings", json::object()}, {"version", "1"}}));
}

// An observer reads no input, so the host closing its end of the observer's
// output is the one sign that the host has gone: it ends with status 0, as it
// would on its next write.
TEST_F(SettingsRelayProgram, ObserverEndsWhenTheHostCloses) {
  const std::pair<std::vector<std::string>, std::string> starts[] = {
      {{"observe"}, ""},
      {{}, R"({"cmd":"observe"})"},
  };
  for (const auto& [args, line] : starts) {
    SCOPED_TRACE(line.empty() ? "one-shot" : "line mode");
    ChildProcess observer(SETTINGS_RELAY, args, env());
    if (!line.empty()) observer.writeLine(line);
    ASSERT_EQ(observer.readLine(), "{}");
    observer.closeOutput();
    EXPECT_EQ(observer.wait(10s), 0);
  }
}

// The store's files deleted, then made again by another process's write: the
// observer notices the new file, opens it and reports what it holds.
TEST_F(SettingsRelayProgram, ObserverFollowsAReplacedStore) {
  const fs::path folder = database().parent_path();
  const std::pair<const char*, std::function<void()>> removals[] = {
      {"the files",
       [&] {
         for (const char* suffix : {"", "-wal", "-shm"})
           fs::remove(folder / ("store.sqlite3" + std::string(suffix)));
       }},
      {"the folder", [&] { fs::remove_all(folder); }},
  };
  int round = 0;
  for (const auto& [what, remove] : removals) {
    SCOPED_TRACE(what);
    ++round;
    exchange({R"({"cmd":"write","data":{"old":true},"version":"old"})"});
    ChildProcess observer(SETTINGS_RELAY, {"observe"}, env());
    ASSERT_TRUE(observer.readLine());
    remove();
    const std::string version = "new" + std::to_string(round);
    exchange({R"({"cmd":"write","data":{"n":)" + std::to_string(round) + R"(},"version":")" +
              version + "\"}"});
    // Setting up the new file may show as a change of its own first.
    std::optional<json> change;
    for (auto line = observer.readLine(); line; line = observer.readLine()) {
      change = json::parse(*line);
      if (change->value("version", "") == version) break;
    }
    ASSERT_TRUE(change);
    EXPECT_EQ(*change,
              (json{{"changed", true}, {"settings", {{"n", round}}}, {"version", version}}));
    // The observer's old file is gone for good; the new store is whole.
    observer.kill(SIGTERM);
    observer.wait();
    EXPECT_EQ(oneShot({"read"}), (json{{"settings", {{"n", round}}}, {"version", version}}));
  }
}

// A program that stays up while its store is deleted must not take writes
// into the deleted file: the next program would never see them.
TEST_F(SettingsRelayProgram, WritesFollowAReplacedStore) {
  auto writer = lineMode();
  writer->writeLine(R"({"cmd":"write","data":{"n":1},"version":"1"})");
  ASSERT_EQ(writer->readLine(), R"({"ok":true})");
  fs::remove_all(database().parent_path());
  writer->writeLine(R"({"cmd":"write","data":{"n":2},"version":"2"})");
  ASSERT_EQ(writer->readLine(), R"({"ok":true})");
  EXPECT_EQ(oneShot({"read"}), (json{{"settings", {{"n", 2}}}, {"version", "2"}}));
  // And back the other way: another program makes the store anew.
  fs::remove_all(database().parent_path());
  exchange({R"({"cmd":"write","data":{"n":3},"version":"3"})"});
  writer->writeLine(R"({"cmd":"read"})");
  EXPECT_EQ(json::parse(writer->readLine().value_or("null")),
            (json{{"settings", {{"n", 3}}}, {"version", "3"}}));
  writer->closeInput();
  EXPECT_EQ(writer->wait(), 0);
}

TEST_F(SettingsRelayProgram, StoreFailuresAreReported) {
  // A corrupt file: neither reads nor writes pretend all is well.
  fs::create_directories(database().parent_path());
  std::ofstream(database()) << std::string(8192, 'x');
  const json corrupt = {{"error", "store unavailable: file is not a database"}};
  EXPECT_EQ(exchange({R"({"cmd":"read"})", R"({"cmd":"write","data":{},"version":"1"})"}),
            (std::vector<json>{corrupt, corrupt}));

  // No folder can be made for the store.
  fs::remove_all(home_ / "data");
  std::ofstream(home_ / "data") << "a file where the folder should be";
  auto replies = exchange({R"({"cmd":"read"})"});
  EXPECT_TRUE(
      replies[0]["error"].get<std::string>().starts_with("store unavailable: cannot create"))
      << replies[0];
}

TEST_F(SettingsRelayProgram, WriteLockedPastTheTimeoutFails) {
  exchange({R"({"cmd":"write","data":{"a":1},"version":"1"})"});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto replies = exchange({R"({"cmd":"write","data":{"a":2},"version":"2"})"});
  EXPECT_EQ(replies[0], (json{{"error", "store unavailable: database is locked"}}));
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(oneShot({"read"}), (json{{"settings", {{"a", 1}}}, {"version", "1"}}))
      << "nothing of the failed write";
}

TEST_F(SettingsRelayProgram, TwoWritersAtOnce) {
  auto a = lineMode();
  auto b = lineMode();
  constexpr int kWrites = 150;
  for (int i = 0; i < kWrites; ++i) {
    a->writeLine(R"({"cmd":"write","data":{"w":"a","i":)" + std::to_string(i) +
                 R"(},"version":"a)" + std::to_string(i) + R"(","deviceName":"A"})");
    b->writeLine(R"({"cmd":"write","data":{"w":"b","i":)" + std::to_string(i) +
                 R"(},"version":"b)" + std::to_string(i) + R"(","deviceName":"B"})");
  }
  for (auto* writer : {a.get(), b.get()}) {
    for (int i = 0; i < kWrites; ++i) ASSERT_EQ(writer->readLine(30s), R"({"ok":true})");
    writer->closeInput();
    EXPECT_EQ(writer->wait(), 0);
  }
  auto state = oneShot({"read"});
  const std::string who = state["settings"]["w"];
  EXPECT_EQ(state["version"], who + std::to_string(kWrites - 1));
  EXPECT_EQ(state["deviceName"], who == "a" ? "A" : "B");
  EXPECT_EQ(state["settings"]["i"], kWrites - 1);
}

// Two programs that find no store yet both set one up: neither may fail for
// the other's lock (turning a new file to WAL is where the two meet).
TEST_F(SettingsRelayProgram, TwoProgramsSetUpANewStoreAtOnce) {
  for (int round = 0; round < 50; ++round) {
    fs::remove_all(home_ / "data");
    auto a = lineMode();
    auto b = lineMode();
    a->writeLine(R"({"cmd":"write","data":{"w":"a"},"version":"1"})");
    b->writeLine(R"({"cmd":"write","data":{"w":"b"},"version":"1"})");
    for (auto* writer : {a.get(), b.get()}) {
      EXPECT_EQ(writer->readLine(30s), R"({"ok":true})") << "round " << round;
      writer->closeInput();
      EXPECT_EQ(writer->wait(), 0);
    }
  }
}

}  // namespace
}  // namespace orvane::settings_relay
