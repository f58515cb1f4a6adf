#include "runtime/input_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake/fake_main_queue.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

struct BacklogCase {
  const char* name;
  size_t lineBytes;
  int lines;
  size_t expectWaiting;  // commands waiting once the reader has stopped reading
};

void PrintTo(const BacklogCase& c, std::ostream* os) { *os << c.name; }

class InputReaderBacklog : public testing::TestWithParam<BacklogCase> {};

// A main queue that runs nothing (as when it is blocked writing to a host that
// has stopped reading): the reader stops at the bound, and lets one more line
// in for each command the queue gets through; nothing is lost or reordered.
TEST_P(InputReaderBacklog, StopsReadingAtTheBoundAndLosesNothing) {
  const BacklogCase& c = GetParam();
  fake::FakeMainQueue queue;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);

  std::mutex mutex;
  std::condition_variable decodedMore;
  int decoded = 0;
  std::vector<int> handled;
  startInputReader(
      queue,
      [&](const InputLine& line) -> MainQueue::Work {
        const int number = std::stoi(std::string(line.text.substr(0, 8)));
        {
          std::lock_guard lock(mutex);
          ++decoded;
        }
        decodedMore.notify_all();
        return [&handled, number] { handled.push_back(number); };
      },
      fds[0]);
  std::thread writer([&] {
    for (int i = 0; i < c.lines; ++i) {
      std::string line = std::to_string(10000000 + i);
      line.resize(c.lineBytes - 1, ' ');
      line += '\n';
      for (size_t done = 0; done < line.size();) {
        ssize_t n = write(fds[1], line.data() + done, line.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
      }
    }
    close(fds[1]);
  });

  // The reader decodes the line that finds the backlog full, then waits.
  auto waitDecoded = [&](int count) {
    std::unique_lock lock(mutex);
    return decodedMore.wait_for(lock, 20s, [&] { return decoded >= count; });
  };
  const int full = static_cast<int>(c.expectWaiting);
  ASSERT_TRUE(waitDecoded(full + 1));
  EXPECT_EQ(queue.pendingCount(), c.expectWaiting);

  for (int step = 0; step < 3; ++step) {
    // Run exactly one command: one more line comes in, and no more.
    queue.runOne();
    ASSERT_TRUE(waitDecoded(full + 2 + step));
    EXPECT_EQ(queue.pendingCount(), c.expectWaiting);
  }

  while (!queue.stopped()) {
    queue.runPending();
  }
  writer.join();
  close(fds[0]);
  ASSERT_EQ(handled.size(), static_cast<size_t>(c.lines));
  for (int i = 0; i < c.lines; ++i) EXPECT_EQ(handled[static_cast<size_t>(i)], 10000000 + i);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, InputReaderBacklog,
    testing::Values(BacklogCase{"ShortLines", 9, 300, kMaxWaitingCommands},
                    BacklogCase{"MegabyteLines", size_t{1} << 20, 40,
                                kMaxWaitingBytes / (size_t{1} << 20)}),
    [](const auto& info) { return info.param.name; });

TEST(InputReader, DropsLinesThatAskNothingAndEndsBehindTheLast) {
  fake::FakeMainQueue queue;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<std::string> handled;
  startInputReader(
      queue,
      [&](const InputLine& line) -> MainQueue::Work {
        if (line.text == "skip") return {};
        return [&handled, text = std::string(line.text)] { handled.push_back(text); };
      },
      fds[0]);
  const std::string input = "a\nskip\r\nb\r\nlast";
  ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  while (!queue.stopped()) queue.runPending();
  close(fds[0]);
  EXPECT_EQ(handled, (std::vector<std::string>{"a", "b", "last"}));
}

}  // namespace
}  // namespace orvane
