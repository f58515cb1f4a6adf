#include "runtime/main_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/serial_queue.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(MainQueue, KeepsEachThreadsOrderAndRunsEverything) {
  auto ownedQueue = makeMainQueue();
  MainQueue& queue = *ownedQueue;
  constexpr int kThreads = 4, kEach = 20000;
  std::vector<int> lastSeen(kThreads, -1);
  int ran = 0;
  bool inOrder = true;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        queue.post([&, t, i] {
          inOrder = inOrder && lastSeen[t] == i - 1;
          lastSeen[t] = i;
          if (++ran == kThreads * kEach) queue.terminate();
        });
      }
    });
  }
  EXPECT_EQ(queue.run(), 0);
  for (auto& poster : posters) poster.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(ran, kThreads * kEach);
}

TEST(MainQueue, TerminateRunsWhatWasQueuedBeforeItAndNothingAfter) {
  auto ownedQueue = makeMainQueue();
  MainQueue& queue = *ownedQueue;
  std::vector<std::string> ran;
  queue.post([&] { ran.push_back("first"); });
  queue.post([&] {
    ran.push_back("second");
    queue.post([&] { ran.push_back("posted by second"); });
  });
  queue.terminate();
  queue.post([&] { ran.push_back("after terminate"); });
  EXPECT_EQ(queue.run(), 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
}

TEST(MainQueue, DelayedWorkRunsInTheOrderOfItsDelays) {
  auto ownedQueue = makeMainQueue();
  MainQueue& queue = *ownedQueue;
  std::vector<int> ran;
  queue.after(30ms, [&] {
    ran.push_back(30);
    queue.terminate();
  });
  queue.after(1ms, [&] { ran.push_back(1); });
  queue.after(10ms, [&] { ran.push_back(10); });
  queue.run();
  EXPECT_EQ(ran, (std::vector<int>{1, 10, 30}));
}

TEST(MainQueue, RepeatingTimerStopsWhenCancelledFromItsOwnTick) {
  auto ownedQueue = makeMainQueue();
  MainQueue& queue = *ownedQueue;
  int ticks = 0;
  MainQueue::Id timer = 0;
  timer = queue.every(2ms, [&] {
    if (++ticks == 3) queue.cancel(timer);
  });
  // A later one-shot proves that no tick came after the cancel.
  queue.after(60ms, [&] { queue.terminate(); });
  queue.run();
  EXPECT_EQ(ticks, 3);
  queue.cancel(timer);  // cancelling twice is harmless
}

TEST(MainQueue, WatchesADescriptor) {
  auto ownedQueue = makeMainQueue();
  MainQueue& queue = *ownedQueue;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string got;
  MainQueue::Id watch = queue.watchReadable(fds[0], [&] {
    char buffer[16];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
    if (got == "ping") {
      queue.cancel(watch);
      queue.terminate();
    }
  });
  std::thread writer([fd = fds[1]] { (void)!write(fd, "ping", 4); });
  queue.run();
  writer.join();
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(got, "ping");
}

// A watch that asks for nothing still hears that the other end has gone: how a
// program that writes only now and then notices that its host has closed the
// pipe. Readiness to write is reported only when asked for.
TEST(MainQueue, ReportsAHangUpAndWritabilityAsAsked) {
  auto ownedQueue = makeMainQueue();
  MainQueue& queue = *ownedQueue;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<unsigned> seen;
  MainQueue::Id watch = 0;
  watch = queue.watch(fds[1], MainQueue::writable, [&](unsigned events) {
    seen.push_back(events);
    if (seen.size() == 1) {
      queue.setEvents(watch, 0);  // from now on only a hang-up
      close(fds[0]);              // the reader goes
      return;
    }
    queue.cancel(watch);
    queue.terminate();
  });
  ASSERT_NE(watch, 0u);
  // The watch only polls: the descriptor's owner writes with blocking writes.
  EXPECT_EQ(fcntl(fds[1], F_GETFL) & O_NONBLOCK, 0);
  queue.run();
  close(fds[1]);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0] & MainQueue::writable);
  EXPECT_EQ(seen[1] & (MainQueue::writable | MainQueue::hangup), MainQueue::hangup);
}

TEST(SerialQueue, RunsWorkInOrderOnOneOtherThread) {
  std::vector<int> ran;
  std::atomic<bool> otherThread = true;
  const auto caller = std::this_thread::get_id();
  {
    SerialQueue worker;
    for (int i = 0; i < 1000; ++i) {
      worker.post([&, i] {
        ran.push_back(i);
        if (std::this_thread::get_id() == caller) otherThread = false;
      });
    }
  }  // destruction finishes the queued work
  ASSERT_EQ(ran.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(ran[i], i);
  EXPECT_TRUE(otherThread);
}

}  // namespace
}  // namespace orvane
