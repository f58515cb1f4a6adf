#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "runtime/main_queue.h"

namespace orvane::fake {

// A main queue that runs only when the test says so, on a clock of its own:
// posted work waits for runPending(), timers for advance(). Work may be posted
// from any thread; everything else happens on the test's thread.
class FakeMainQueue final : public MainQueue {
 public:
  using Clock = std::chrono::milliseconds;

  void post(Work work) override {
    std::lock_guard lock(mutex_);
    if (!stopped_) pending_.push_back(std::move(work));
  }

  Id after(std::chrono::milliseconds delay, Work work) override {
    return addTimer(delay, Clock{0}, std::move(work));
  }
  Id every(std::chrono::milliseconds period, Work work) override {
    return addTimer(period, period, std::move(work));
  }
  void cancel(Id id) override {
    timers_.erase(id);
    watches_.erase(id);
  }

  Id watch(int fd, unsigned events, OnEvents onEvents) override {
    const Id id = nextId_++;
    watches_[id] = Watch{fd, events, std::move(onEvents)};
    return id;
  }
  void setEvents(Id id, unsigned events) override {
    if (auto found = watches_.find(id); found != watches_.end()) found->second.events = events;
  }

  // Runs posted work and due timers until nothing is left or terminate() was
  // reached; the clock does not move.
  int run() override {
    runPending();
    return 0;
  }
  void terminate() override {
    post([this] {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      pending_.clear();
    });
  }

  // Runs the posted work, including what it posts in turn.
  void runPending() {
    for (;;) {
      Work work;
      {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) return;
        work = std::move(pending_.front());
        pending_.pop_front();
      }
      work();
    }
  }

  // Runs the first posted item only; false when there was none.
  bool runOne() {
    Work work;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return false;
      work = std::move(pending_.front());
      pending_.pop_front();
    }
    work();
    return true;
  }

  // Moves the clock on by `step`, running each timer when it falls due (in
  // the order of their times) and the posted work after each.
  void advance(std::chrono::milliseconds step) {
    const Clock end = now_ + step;
    runPending();
    for (;;) {
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.due <= end && (next == timers_.end() || it->second.due < next->second.due)) {
          next = it;
        }
      }
      if (next == timers_.end()) break;
      now_ = next->second.due;
      Work work = next->second.work;
      if (next->second.period.count() > 0) {
        next->second.due += next->second.period;
      } else {
        timers_.erase(next);
      }
      work();
      runPending();
    }
    now_ = end;
  }

  // Reports `events` on every watch of `fd` that waits for them (a hang-up
  // always).
  void fire(int fd, unsigned events) {
    auto copy = watches_;
    for (auto& [id, watch] : copy) {
      if (watch.fd == fd && watches_.count(id) &&
          (events & (watch.events | MainQueue::hangup))) {
        watch.onEvents(events);
      }
    }
    runPending();
  }

  Clock now() const override { return now_; }
  size_t pendingCount() {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }
  size_t timerCount() const { return timers_.size(); }
  size_t watchCount() const { return watches_.size(); }
  bool stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  struct Timer {
    Clock due, period;
    Work work;
  };
  struct Watch {
    int fd;
    unsigned events;
    OnEvents onEvents;
  };

  Id addTimer(Clock delay, Clock period, Work work) {
    const Id id = nextId_++;
    timers_[id] = Timer{now_ + delay, period, std::move(work)};
    return id;
  }

  std::mutex mutex_;
  std::deque<Work> pending_;
  bool stopped_ = false;
  Clock now_{0};
  Id nextId_ = 1;
  std::map<Id, Timer> timers_;
  std::map<Id, Watch> watches_;
};

}  // namespace orvane::fake
