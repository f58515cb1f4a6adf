#include "runtime/input_reader.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "reader_queue.h"

namespace orvane {
namespace {

// What is waiting for the main queue.
struct Backlog {
  std::mutex mutex;
  std::condition_variable released;
  int commands = 0;
  size_t bytes = 0;

  void acquire(size_t size) {
    std::unique_lock lock(mutex);
    // One command always goes, however long its line.
    released.wait(lock, [&] {
      return commands == 0 || (commands < kMaxWaitingCommands && bytes + size <= kMaxWaitingBytes);
    });
    ++commands;
    bytes += size;
  }
  void release(size_t size) {
    {
      std::lock_guard lock(mutex);
      --commands;
      bytes -= size;
    }
    released.notify_one();
  }
};

// Held by the posted work: the command's place in the backlog is given back
// when the work has run, or when the queue drops it unrun.
class Place {
 public:
  Place(std::shared_ptr<Backlog> backlog, size_t size) : backlog_(std::move(backlog)), size_(size) {
    backlog_->acquire(size_);
  }
  ~Place() { backlog_->release(size_); }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

 private:
  std::shared_ptr<Backlog> backlog_;
  size_t size_;
};

}  // namespace

void startInputReader(MainQueue& queue, DecodeLine decode, int fd) {
  auto backlog = std::make_shared<Backlog>();
  runReader([&queue, decode = std::move(decode), backlog, fd] {
    readLines(fd, [&](const InputLine& line) {
      MainQueue::Work work = decode(line);
      if (!work) return;
      auto place = std::make_shared<Place>(backlog, std::max<size_t>(line.text.size(), 1));
      queue.post([work = std::move(work), place = std::move(place)] { work(); });
    });
    queue.terminate();
  });
}

}  // namespace orvane
