// A million generated lines into each program that reads commands, the way a
// broken or hostile host could write them: invalid UTF-8, NUL bytes, CRLF,
// lines past the 16 MiB cap, nesting past the depth limit, numbers that fit no
// type, duplicate members, wrong types, with valid commands mixed in. Every
// line must get exactly its reply (or none), in order, and memory stays
// bounded. The lines come from a seeded generator, so a failure repeats.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/json_guard.h"
#include "common/line_splitter.h"
#include "support/child_process.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::ChildProcess;
namespace fs = std::filesystem;

// Sanitizer builds run the same flood, only smaller: every line costs them
// several times more.
size_t floodLines() {
  const char* scale = std::getenv("TEST_TIMEOUT_SCALE");
  return scale && std::atof(scale) > 1.0 ? 200'000 : 1'000'000;
}

constexpr size_t kCap = LineSplitter::kDefaultMaxLine;
// Freed memory waits in the sanitizer's quarantine before reuse: kept small,
// so that the peak measured is what the program holds.
constexpr const char* kSmallQuarantine = "quarantine_size_mb=4:thread_local_quarantine_size_kb=256";
constexpr const char* kDenied = R"({"error":"screen-recording-denied"})";

class Rng {
 public:
  explicit Rng(uint64_t seed) : engine_(seed) {}
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(engine_); }
  bool oneIn(size_t n) { return below(n) == 0; }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

 private:
  std::mt19937_64 engine_;
};

// A JSON string literal for `text` (valid UTF-8).
std::string quoted(const std::string& text) { return json(text).dump(); }

// A line that no program may act on, whatever command word it seems to carry:
// the line reader or the JSON checks refuse it. The settings program answers
// each with "invalid command"; the others drop it without a word.
std::string refusedLine(Rng& rng, const std::string& word) {
  const std::string command = R"({"cmd":")" + word + R"("})";
  static const std::vector<std::string> badUtf8 = {
      "\xff", "\xc0\x80", "\xed\xa0\x80", "\xf5\x80\x80\x80", "\x80", "\xe2\x82", "\xf0\x9f\x98"};
  switch (rng.below(12)) {
    case 0:  // invalid UTF-8 in a member's value, in a key, or in the word
      switch (rng.below(3)) {
        case 0:
          return R"({"cmd":")" + word + R"(","x":")" + rng.pick(badUtf8) + R"("})";
        case 1:
          return R"({"cmd":")" + word + R"(",")" + rng.pick(badUtf8) + R"(":"x"})";
        default:
          return R"({"cmd":")" + word + rng.pick(badUtf8) + R"("})";
      }
    case 1: {  // a NUL byte anywhere, the end included
      std::string line = command;
      line.insert(rng.below(line.size() + 1), 1, '\0');
      return line;
    }
    case 2: {  // one level past the depth limit, in arrays or in objects
      const size_t levels = kMaxJsonDepth + rng.below(3);  // the command itself is one
      if (rng.oneIn(2)) {
        return R"({"cmd":")" + word + R"(","x":)" + std::string(levels, '[') +
               std::string(levels, ']') + "}";
      }
      std::string line = R"({"cmd":")" + word + R"(")";
      for (size_t i = 0; i < levels; ++i) line += R"(,"x":{"y":0)";
      return line + std::string(levels + 1, '}');
    }
    case 3:  // a number no double holds
      return R"({"cmd":")" + word + R"(","fps":)" +
             rng.pick(std::vector<std::string>{"1e400", "-1e400", "1E999", "-9e99999"}) + "}";
    case 4:  // cut short: no prefix of an object is one
      return command.substr(0, rng.below(command.size()));
    case 5:  // two values on one line
      return rng.oneIn(2) ? command + command : command + " 1";
    case 6:  // not an object
      return rng.pick(std::vector<std::string>{"[" + quoted(word) + "]", quoted(word), word, "42",
                                               "null", "true", "", " ", "\t", "\r", "{}", "[]"});
    case 7:  // "cmd" of another type, or missing
      return rng.pick(std::vector<std::string>{
          R"({"cmd":5})", R"({"cmd":null})", R"({"cmd":[")" + word + R"("]})",
          R"({"cmd":{")" + word + R"(":1}})", R"({"cmd":true})", R"({"Cmd":")" + word + R"("})",
          R"({"cmd ":")" + word + R"("})", R"({"x":")" + word + R"("})"});
    case 8: {  // bytes of any value but the line feed
      std::string line(rng.below(80), '\0');
      for (char& c : line) {
        c = static_cast<char>(rng.below(255) + 1);
        if (c == '\n') c = '{';
      }
      // Never the end of a CRLF line, nor a whole object by chance.
      return "\x01" + line;
    }
    case 9:  // a lone surrogate, written as an escape
      return R"({"cmd":")" + word + R"(\ud800"})";
    case 10:  // what JavaScript would take but JSON does not
      return rng.pick(std::vector<std::string>{
          R"({cmd:")" + word + R"("})", "{'cmd':'" + word + "'}", R"({"cmd":")" + word + R"(",})",
          R"({"cmd":")" + word + R"("}//)", R"({"cmd":")" + word + R"(","n":NaN})",
          R"({"cmd":")" + word + R"(","n":0x10})", R"({"cmd":")" + word + R"(","n":01})"});
    default:  // a control character unescaped inside a string
      return R"({"cmd":")" + word + "\t" + R"("})";
  }
}

// The lines past the cap sit at fixed places in every flood; one line exactly
// at the cap is still read.
bool overCapAt(size_t index, size_t lines) {
  return index == 1001 || index == lines / 2 + 7 || index == lines - 993;
}
bool atCapAt(size_t index, size_t lines) { return index == lines / 4; }

// `prefix`, then padding inside a string member, then `suffix`: a line of
// exactly `size` bytes.
std::string padded(const std::string& prefix, const std::string& suffix, size_t size) {
  std::string line = prefix + R"(,"pad":")";
  line.append(size - line.size() - 2 - suffix.size(), 'x');
  return line + "\"" + suffix;
}

// ---------------------------------------------------------------------------
// settings-relay: every line gets one reply.

// The settings program's store as the flood leaves it: what a read answers.
struct StoreModel {
  json snapshot = json::object();

  void write(const json& data, const std::string& version, const std::string& deviceName) {
    snapshot = {{"settings", data}, {"version", version}, {"deviceName", deviceName}};
  }
};

struct Exchange {
  std::string line;
  json reply;
};

class SettingsFlood {
 public:
  SettingsFlood(uint64_t seed, size_t lines) : rng_(seed), lines_(lines) {}

  Exchange next() {
    const size_t index = index_++;
    const json invalid = {{"error", "invalid command"}};
    if (overCapAt(index, lines_)) {
      return {padded(R"({"cmd":"read")", "}", kCap + 1 + rng_.below(100)), invalid};
    }
    if (atCapAt(index, lines_)) return {padded(R"({"cmd":"read")", "}", kCap), store_.snapshot};

    const size_t roll = rng_.below(1000);
    if (roll < 500) return {refusedLine(rng_, rng_.oneIn(2) ? "read" : "write"), invalid};
    if (roll < 520) return readLine();
    if (roll < 700) return unknownCommand();
    if (roll < 850) return writeRefused();
    if (roll < 851 && rng_.oneIn(20)) return write();
    return {refusedLine(rng_, "sync"), invalid};
  }

 private:
  Exchange readLine() {
    const std::string word = rng_.oneIn(2) ? "read" : "sync";
    std::vector<std::string> forms = {
        R"({"cmd":")" + word + R"("})",
        R"({"cmd":")" + word + "\"}\r",  // CRLF
        R"({"cmd":")" + word.substr(0, 2) + R"(\u00)" + (word == "read" ? "61" : "6e") +
            word.substr(3) + R"("})",                        // an escape in the word
        R"({"cmd":"READ","cmd":")" + word + R"("})",         // the last of two counts
        R"({"cmd":")" + word + R"(","version":null,"deviceName":null,"data":null})",
        R"({"cmd":")" + word + R"(","n":18446744073709551616,"m":-9223372036854775809})",
        R"({"cmd":")" + word + R"(","tiny":1e-400,"x":[1,{"y":[true,null]}]})",
        // nesting right at the limit: the command object and 511 arrays
        R"({"cmd":")" + word + R"(","x":)" + std::string(kMaxJsonDepth - 1, '[') +
            std::string(kMaxJsonDepth - 1, ']') + "}",
    };
    return {rng_.pick(forms), store_.snapshot};
  }

  Exchange unknownCommand() {
    static const std::vector<std::string> names = {
        "READ", "Read", "", " read", "read ", "Observe", "writes", "é", "\xe2\x80\xa8",
        std::string("nul\0here", 8), "\x7f", "quit", "start", std::string(300, 'r')};
    const std::string& name = rng_.pick(names);
    // The name written raw, or as an escape by escape where JSON allows.
    std::string text = rng_.oneIn(2) ? quoted(name) : json(name).dump(-1, ' ', true);
    if (rng_.oneIn(4)) text = quoted(name) + R"(,"cmd":)" + text;  // duplicates: the last counts
    return {R"({"cmd":)" + text + "}", {{"error", "unknown command: " + name}}};
  }

  Exchange writeRefused() {
    const json incomplete = {{"error", "write requires data and version"}};
    const json invalid = {{"error", "invalid command"}};
    switch (rng_.below(8)) {
      case 0:
        return {R"({"cmd":"write","data":{"a":1}})", incomplete};
      case 1:
        return {R"({"cmd":"write","version":"3","data":null})", incomplete};
      case 2:
        return {R"({"cmd":"write","version":"3","deviceName":"d"})", incomplete};
      case 3:
        return {R"({"cmd":"write","data":{"a":1},"version":3})", invalid};
      case 4:
        return {R"({"cmd":"write","data":"{}","version":"3"})", invalid};
      case 5:
        return {R"({"cmd":"write","data":[1],"version":"3"})", invalid};
      case 6:
        return {R"({"cmd":"write","data":{"a":1},"version":"3","deviceName":true})", invalid};
      default:
        return {R"({"cmd":"write","data":{"a":1e400},"version":"3"})", invalid};
    }
  }

  Exchange write() {
    const std::string version = "v" + std::to_string(index_);
    const std::string deviceName = "device " + std::to_string(rng_.below(1000)) + " \u00fc";
    const json data = {
        {"line", index_},
        {"big", 18446744073709551615ull},
        {"min", INT64_MIN},
        {"nested", {{"list", {1, "two", nullptr, false, 2.5}}}},
        {"text", "quote \" backslash \\ newline \n nul " + std::string(1, '\0')},
        {"z", 2}};
    // Members given twice, in the command and inside "data": the last counts.
    const std::string line = R"({"cmd":"write","data":{"x":0},"version":)" + quoted(version) +
                             R"(,"deviceName":)" + quoted(deviceName) +
                             R"(,"data":{"z":1,)" + data.dump().substr(1) + "}";
    store_.write(data, version, deviceName);
    return {line, {{"ok", true}}};
  }

  Rng rng_;
  size_t lines_;
  size_t index_ = 0;
  StoreModel store_;
};

TEST(Flood, SettingsRelayAnswersEveryLineInOrder) {
  const fs::path home = fs::temp_directory_path() / ("flood-settings-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  ChildProcess child(SETTINGS_RELAY, {},
                     {{"XDG_DATA_HOME", (home / "data").string()},
                      {"HOME", home.string()},
                      {"ASAN_OPTIONS", kSmallQuarantine}});
  const size_t lines = floodLines();
  std::thread writer([&] {
    SettingsFlood flood(20261213, lines);
    std::string batch;
    for (size_t i = 0; i < lines; ++i) {
      batch += flood.next().line;
      batch += '\n';
      if (batch.size() > (64 << 10) || i + 1 == lines) {
        if (!child.write(batch)) return;
        batch.clear();
      }
    }
  });

  SettingsFlood expected(20261213, lines);
  long idleKb = 0, peakKb = 0;
  size_t answered = 0;
  for (; answered < lines; ++answered) {
    const Exchange want = expected.next();
    auto line = child.readLine(30s);
    if (!line) {
      ADD_FAILURE() << "no reply to line " << answered << ": " << json(want.line).dump();
      break;
    }
    const json reply = json::parse(*line, nullptr, false);
    if (reply != want.reply) {
      ADD_FAILURE() << "line " << answered << ": " << json(want.line).dump(-1, ' ', true).substr(0, 300)
                    << "\n  got  " << line->substr(0, 300) << "\n  want " << want.reply.dump();
      break;
    }
    if (answered == 0) idleKb = child.peakResidentKb();
  }
  peakKb = child.peakResidentKb();
  if (answered < lines) child.kill(SIGKILL);
  writer.join();
  child.closeInput();
  EXPECT_TRUE(child.outputEnds());
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.readStderr(), "");
  std::cout << answered << " lines answered; peak resident " << peakKb / 1024 << " MiB, "
            << idleKb / 1024 << " MiB after the first\n";
  RecordProperty("Lines", std::to_string(answered));
  RecordProperty("PeakResidentKb", std::to_string(peakKb));
  // A few copies of the longest line (the line read whole, the JSON check's
  // copy of its one long string), whatever the number of lines.
  EXPECT_LT(peakKb - idleKb, 8 * long(kCap / 1024)) << "peak " << peakKb << " kB";
  fs::remove_all(home);
}

// ---------------------------------------------------------------------------
// region-stream and pixel-probe: without a display, a start that is acted on
// answers with the denied line and every other line with nothing. The flood
// goes in blocks: an accepted start in one of its many forms, its denied
// line, then lines that must do nothing. A line of those taken for a start
// would add a denied line of its own, seen at the latest when the program
// ends; one taken for "quit" would leave the next start unanswered.

struct CaptureProgram {
  const char* name;
  const char* path;
  // Forms of a start the program acts on.
  std::vector<std::string> starts;
  // Lines that do nothing, beyond the refused ones: stops while idle, other
  // words, and what this program's decoder drops.
  std::vector<std::string> quiet;
};

void PrintTo(const CaptureProgram& p, std::ostream* os) { *os << p.name; }

const std::vector<std::string> kCommonStarts = {
    R"({"cmd":"start"})",
    "{\"cmd\":\"start\"}\r",                 // CRLF
    R"({"cmd":"st\u0061rt"})",               // an escape in the word
    R"({"cmd":"stop","cmd":"start"})",       // the last of two counts
    R"({"cmd":"start","other":"member"})",   // members not named are ignored
    "  {\"cmd\" : \"start\" }  ",            // white space around tokens
};
const std::vector<std::string> kCommonQuiet = {
    R"({"cmd":"stop"})",  // idle: nothing to stop
    "{\"cmd\":\"stop\"}\r",
    R"({"cmd":"start","cmd":"stop"})",
    R"({"cmd":"Start"})",
    R"({"cmd":"START"})",
    R"({"cmd":"start "})",
    R"({"cmd":"Quit"})",
    R"({"cmd":"quit\u0000"})",
    R"({"cmd":""})",
    R"({"cmd":"bogus"})",
};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class CaptureFlood : public testing::TestWithParam<CaptureProgram> {};

TEST_P(CaptureFlood, OnlyStartsAnswerAndOnlyOnce) {
  const CaptureProgram& program = GetParam();
  // A display number that no server answers on.
  ChildProcess child(program.path, {}, {{"DISPLAY", ":65000"}, {"ASAN_OPTIONS", kSmallQuarantine}});
  ASSERT_EQ(child.readLine(), R"({"event":"ready"})");
  const long idleKb = child.peakResidentKb();

  Rng rng(20261213);
  const size_t lines = floodLines();
  constexpr size_t kBlock = 1000;
  size_t starts = 0, written = 0;
  static const std::vector<std::string> words = {"start", "stop", "quit"};
  while (written < lines) {
    std::string start = rng.pick(program.starts);
    if (atCapAt(written, lines)) start = padded(R"({"cmd":"start")", "}", kCap);
    ASSERT_TRUE(child.writeLine(start));
    ++written;
    ++starts;
    auto reply = child.readLine(30s);
    ASSERT_EQ(reply, kDenied) << "after start " << starts << ": " << json(start).dump(-1, ' ', true).substr(0, 200);

    std::string block;
    for (size_t i = 1; i < kBlock && written < lines; ++i, ++written) {
      if (overCapAt(written, lines)) {
        block += padded(R"({"cmd":"start")", "}", kCap + 1 + rng.below(100));
      } else if (rng.oneIn(4)) {
        block += rng.pick(program.quiet);
      } else {
        block += refusedLine(rng, rng.pick(words));
      }
      block += '\n';
    }
    // A program that stopped reading (blocked on answers nobody asked for)
    // fails the test instead of hanging it.
    ASSERT_EQ(child.writeUntilStalled(block, 10s), block.size()) << "the program stopped reading";
  }
  const long peakKb = child.peakResidentKb();
  ASSERT_TRUE(child.writeLine(R"({"cmd":"quit"})"));
  std::string extra;
  EXPECT_TRUE(child.outputEnds(10s, &extra)) << "lines no start asked for: " << extra.substr(0, 300);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.readStderr(), "");
  std::cout << written << " lines, " << starts << " starts; peak resident " << peakKb / 1024
            << " MiB, " << idleKb / 1024 << " MiB before\n";
  RecordProperty("Lines", std::to_string(written));
  RecordProperty("PeakResidentKb", std::to_string(peakKb));
  // A few copies of the longest line (the line read whole, the parser's copy
  // of its one long string, the command waiting for the main queue),
  // whatever the number of lines.
  EXPECT_LT(peakKb - idleKb, 8 * long(kCap / 1024)) << "peak " << peakKb << " kB";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CaptureFlood,
    testing::Values(
        CaptureProgram{
            "RegionStream", REGION_STREAM,
            joined(kCommonStarts,
                   {
                       // Members of the wrong type or out of range take their defaults.
                       R"({"cmd":"start","fps":18446744073709551616})",
                       R"({"cmd":"start","targetWidth":"320","targetHeight":null,"fps":30.5})",
                       R"({"cmd":"start","excludeWindowId":-1,"sourceRect":{"x":0,"y":0,"w":1}})",
                       R"({"cmd":"start","excludeWindowId":4294967296,"sourceRect":[0,0,1,1]})",
                       R"({"cmd":"start","fps":-9223372036854775809,"targetHeight":194.0})",
                       R"({"cmd":"start","x":)" + std::string(kMaxJsonDepth - 1, '[') +
                           std::string(kMaxJsonDepth - 1, ']') + "}",
                   }),
            joined(kCommonQuiet, {R"({"cmd":"stop","targetWidth":5})"})},
        CaptureProgram{"PixelProbe", PIXEL_PROBE, kCommonStarts,
                       joined(kCommonQuiet,
                              {
                                  // One value that is not a string drops the line.
                                  R"({"cmd":"start","fps":30})",
                                  R"({"cmd":"start","x":null})",
                                  R"({"cmd":"start","x":["a"]})",
                                  R"({"cmd":"start","x":{}})",
                                  R"({"cmd":"start","n":18446744073709551616})",
                                  R"({"x":true,"cmd":"start"})",
                              })}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane
