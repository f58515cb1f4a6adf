/*
 * One worker thread takes work from a mutex-guarded deque in order; post appends and wakes it, and
 * destruction sets closing, wakes it and joins.
 */
#include "runtime/serial_queue.h"

namespace orvane {

SerialQueue::SerialQueue() : thread_([this] { loop(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  ready_.notify_one();
  thread_.join();
}

void SerialQueue::post(Work work) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(work));
  }
  ready_.notify_one();
}

void SerialQueue::loop() {
  for (;;) {
    Work work;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return closing_ || !pending_.empty(); });
      // Exits only when closing with nothing left, so work posted before destruction still runs.
      if (pending_.empty()) return;
      work = std::move(pending_.front());
      pending_.pop_front();
    }
    work();
  }
}

}  // namespace orvane
