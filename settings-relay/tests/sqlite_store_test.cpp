// The SQLite store in this process, over a real file, with the queue it is
// given: what it sets up on the queue goes when the store goes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "fake/fake_main_queue.h"
#include "platform/key_value_store.h"
#include "runtime/main_queue.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

size_t openDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

class SqliteStore : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("sqlite-store-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    if (const char* previous = std::getenv("XDG_DATA_HOME")) previous_ = previous;
    setenv("XDG_DATA_HOME", folder_.c_str(), 1);
  }
  void TearDown() override {
    if (previous_) {
      setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    fs::remove_all(folder_);
  }

  static void write(KeyValueStore& store, const std::string& value) {
    const std::pair<std::string, StoredValue> entry{"k", value};
    ASSERT_FALSE(store.write({&entry, 1}));
  }

  fs::path folder_;
  std::optional<std::string> previous_;
};

TEST_F(SqliteStore, TakesItsWatchAndCheckOffTheQueueWhenItGoes) {
  fake::FakeMainQueue queue;
  const size_t before = openDescriptors();
  auto store = makeKeyValueStore();
  write(*store, "1");
  int changes = 0;
  ASSERT_FALSE(store->observeExternalChanges(queue, [&](std::optional<int64_t>) { ++changes; }));
  EXPECT_EQ(queue.watchCount(), 1u) << "the folder watch";
  EXPECT_EQ(queue.timerCount(), 1u) << "the periodic check";
  write(*makeKeyValueStore(), "2");
  queue.advance(200ms);
  EXPECT_EQ(changes, 1);

  store.reset();
  EXPECT_EQ(queue.watchCount(), 0u);
  EXPECT_EQ(queue.timerCount(), 0u);
  EXPECT_EQ(openDescriptors(), before) << "database, WAL, shared memory and inotify all closed";
}

// The same on the platform's queue: run under ASan with leak checking, this
// shows that nothing of the store is left once store and queue are gone.
TEST_F(SqliteStore, LeavesNothingBehindOnThePlatformQueue) {
  makeMainQueue();  // libuv's process-wide descriptors, made once with the first loop
  const size_t before = openDescriptors();
  {
    auto queue = makeMainQueue();  // made first: it outlives the store
    auto store = makeKeyValueStore();
    int changes = 0;
    ASSERT_FALSE(store->observeExternalChanges(*queue, [&](std::optional<int64_t>) { ++changes; }));
    write(*makeKeyValueStore(), "1");
    // Until the change arrives (the folder watch wakes the store at once).
    queue->every(5ms, [&] {
      if (changes > 0) queue->terminate();
    });
    queue->after(10s, [&] { queue->terminate(); });
    queue->run();
    EXPECT_EQ(changes, 1);
    store.reset();
  }
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace orvane::platform
