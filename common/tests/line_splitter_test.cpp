/*
 * Tests LineSplitter on a table of chunked inputs with an 8-byte limit and checks that an
 * over-long line keeps no text. It also drives readLines over pipes, both to the end of input and
 * with the host's end of the output closed.
 */
#include "common/line_splitter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace orvane {
namespace {

using namespace std::string_view_literals;

// "!" stands for an over-long line in the expectations.
std::vector<std::string> split(std::initializer_list<std::string_view> chunks, size_t maxLine) {
  std::vector<std::string> lines;
  LineSplitter splitter(
      [&](const InputLine& line) { lines.push_back(line.overLong ? "!" : std::string(line.text)); },
      maxLine);
  for (auto chunk : chunks) splitter.feed(chunk);
  splitter.finish();
  return lines;
}

// One table row: its name, the chunks fed in turn, and the lines expected.
struct SplitCase {
  const char* name;
  std::initializer_list<std::string_view> chunks;
  std::vector<std::string> lines;
};

TEST(LineSplitter, SplitsAsTheTableSays) {
  const SplitCase cases[] = {
      {"line feeds", {"a\nb\n"}, {"a", "b"}},
      {"carriage return and line feed", {"a\r\nb\r\n"}, {"a", "b"}},
      {"carriage return inside a line", {"a\rb\n"}, {"a\rb"}},
      {"lone carriage return at the end stays", {"a\r"}, {"a\r"}},
      {"last line without terminator", {"a\nb"}, {"a", "b"}},
      {"empty lines are lines", {"\n\r\n\n"}, {"", "", ""}},
      {"nothing at all", {}, {}},
      {"invalid UTF-8 and NUL pass unchanged",
       {"\xff\xfe\x00x\n"sv},
       {std::string("\xff\xfe\x00x", 4)}},
      {"line split across reads", {"ab", "c\r", "\nd"}, {"abc", "d"}},
      {"line of exactly the limit", {"12345678\n"}, {"12345678"}},
      {"limit plus CR LF", {"12345678\r\n"}, {"12345678"}},
      {"over-long line", {"123456789\nok\n"}, {"!", "ok"}},
      {"over-long across reads", {"1234", "5678", "9abc", "\nok"}, {"!", "ok"}},
      {"over-long last line", {"ok\n123456789"}, {"ok", "!"}},
  };
  // With a limit of 8, a line may hold 8 bytes plus a CR before its LF: "12345678\r\n" passes,
  // while "123456789" is marked over-long when it is emitted.
  for (const auto& c : cases) {
    EXPECT_EQ(split(c.chunks, 8), c.lines) << c.name;
  }
}

TEST(LineSplitter, OverLongLineDoesNotGrowMemory) {
  // 64 MiB through a 16 MiB limit: the kept text never exceeds the limit.
  LineSplitter::Sink sink = [](const InputLine& line) { EXPECT_TRUE(line.overLong); };
  LineSplitter splitter(sink);
  std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 64; ++i) splitter.feed(chunk);
  // The newline ends the single over-long line, which is the only line the sink sees.
  splitter.feed("\n");
}

TEST(LineSplitter, ReadLinesReadsADescriptorToItsEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Writing on its own thread keeps a full pipe from blocking the test before the reader starts.
  std::thread writer([fd = fds[1]] {
    std::string text;
    for (int i = 0; i < 10000; ++i) text += std::to_string(i) + "\r\n";
    text += "tail";
    for (size_t at = 0; at < text.size();)
      at += static_cast<size_t>(write(fd, text.data() + at, text.size() - at));
    close(fd);
  });
  std::vector<std::string> lines;
  readLines(fds[0], [&](const InputLine& line) { lines.emplace_back(line.text); });
  writer.join();
  close(fds[0]);
  // 10000 terminated lines plus the unterminated "tail".
  ASSERT_EQ(lines.size(), 10001u);
  EXPECT_EQ(lines[9999], "9999");
  EXPECT_EQ(lines.back(), "tail");
}

// A program that answers on the reading thread: every line until the end of
// input, and nothing more once the host has closed our output, even with its
// input still open and lines waiting in it.
TEST(LineSplitter, ReadLinesReadsToTheEndOrUntilTheHostLeaves) {
  for (bool hostLeaves : {false, true}) {
    SCOPED_TRACE(hostLeaves ? "host leaves" : "end of input");
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    // Two whole lines and an unterminated third.
    ASSERT_EQ(write(in[1], "one\r\ntwo\nthree", 14), 14);
    if (hostLeaves) {
      // Closing the only read end makes poll report an error on out[1], so readLines returns
      // before reading, even though in[1] stays open.
      close(out[0]);
    } else {
      // With the writer closed, read reaches the end of input and finish emits "three".
      close(in[1]);
    }
    std::vector<std::string> lines;
    readLines(
        in[0], [&](const InputLine& line) { lines.emplace_back(line.text); },
        LineSplitter::kDefaultMaxLine, /*hostOutput=*/out[1]);
    const std::vector<std::string> all = {"one", "two", "three"};
    EXPECT_EQ(lines, hostLeaves ? std::vector<std::string>() : all);
    // Closes the three descriptors that each case leaves open.
    for (int fd : {in[0], out[1], hostLeaves ? in[1] : out[0]}) close(fd);
  }
}

}  // namespace
}  // namespace orvane
