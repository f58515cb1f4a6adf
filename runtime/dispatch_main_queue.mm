// The main queue on macOS: the main dispatch queue, drained by the main run
// loop, which also serves the run-loop sources of the platform services
// (accessibility observers, workspace and store notifications). Timers and
// descriptor watches are dispatch sources that target the main queue. A
// program whose services made the shared application (the screen-capturing
// ones, which must not show up in the Dock) runs the application's event loop
// instead, which global event monitors need.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>

#include "apple_frameworks.h"
#include "runtime/main_queue.h"

namespace orvane {
namespace {

std::chrono::milliseconds steadyNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

// What blocks still waiting on the main dispatch queue may look at after the
// queue object has gone: they hold this, never the queue itself.
struct Shared {
  std::atomic<bool> stopped{false};
  // When the piece of work that runs now began (main thread only).
  std::optional<std::chrono::milliseconds> workStart;
};

// Marks one piece of work on the main thread: the queue's clock stands still
// for its duration.
class WorkScope {
 public:
  explicit WorkScope(Shared& shared) : shared_(shared), outer_(shared.workStart) {
    if (!outer_) shared_.workStart = steadyNow();
  }
  ~WorkScope() { shared_.workStart = outer_; }

 private:
  Shared& shared_;
  std::optional<std::chrono::milliseconds> outer_;
};

// A hang-up shows only in the descriptor's state, not as an event of its own:
// dispatch reports a pipe whose other end has gone as readable (or writable).
unsigned pollEvents(int fd, unsigned asked) {
  struct pollfd entry{};
  entry.fd = fd;
  entry.events = static_cast<short>(((asked & MainQueue::readable) ? POLLIN : 0) |
                                    ((asked & MainQueue::writable) ? POLLOUT : 0));
  if (::poll(&entry, 1, 0) <= 0) return 0;
  unsigned happened = 0;
  if (entry.revents & POLLIN) happened |= MainQueue::readable;
  if (entry.revents & POLLOUT) happened |= MainQueue::writable;
  if (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) happened |= MainQueue::hangup;
  return happened;
}

class DispatchMainQueue final : public MainQueue {
 public:
  ~DispatchMainQueue() override {
    shared_->stopped = true;
    for (auto& [id, handle] : handles_) cancelSources(handle);
  }

  void post(Work work) override {
    if (shared_->stopped) return;
    auto shared = shared_;
    dispatch_async(dispatch_get_main_queue(), ^{
      @autoreleasepool {
        if (shared->stopped) return;
        WorkScope scope(*shared);
        work();
      }
    });
  }

  Id after(std::chrono::milliseconds delay, Work work) override {
    return addTimer(delay, std::move(work), false);
  }

  Id every(std::chrono::milliseconds period, Work work) override {
    return addTimer(period, std::move(work), true);
  }

  void cancel(Id id) override {
    assert(onMainThread());
    auto found = handles_.find(id);
    if (found == handles_.end()) return;
    cancelSources(found->second);
    handles_.erase(found);
  }

  std::chrono::milliseconds now() const override {
    return shared_->workStart.value_or(steadyNow());
  }

  Id watch(int fd, unsigned events, OnEvents onEvents) override {
    assert(onMainThread());
    struct stat status{};
    // A regular file is always ready: there is nothing to wait for.
    if (::fstat(fd, &status) != 0 || S_ISREG(status.st_mode)) return 0;
    const Id id = nextId_++;
    Handle& handle = handles_[id];
    handle.fd = fd;
    handle.onEvents = std::move(onEvents);
    setEvents(id, events);
    return id;
  }

  void setEvents(Id id, unsigned events) override {
    assert(onMainThread());
    auto found = handles_.find(id);
    if (found == handles_.end() || found->second.timer) return;
    Handle& handle = found->second;
    handle.events = events;
    // Readable covers a hang-up of the far end of what we read; a watch that
    // asks for neither still has to see one, through the write side.
    const bool wantRead = events & readable;
    const bool wantWrite = (events & writable) || !(events & readable);
    if (wantRead && !handle.read) handle.read = makeSource(id, DISPATCH_SOURCE_TYPE_READ);
    if (!wantRead && handle.read) cancelSource(handle.read);
    if (wantWrite && !handle.write) handle.write = makeSource(id, DISPATCH_SOURCE_TYPE_WRITE);
    if (!wantWrite && handle.write) cancelSource(handle.write);
  }

  int run() override {
    assert(onMainThread());
    // Returns once terminate() has stopped the loop.
    if (NSApp) {
      [NSApp run];
    } else {
      @autoreleasepool {
        CFRunLoopRun();
      }
    }
    return 0;
  }

  void terminate() override {
    auto shared = shared_;
    post([shared] {
      shared->stopped = true;
      if (NSApp) {
        // The application's loop looks at stop: only after an event; this
        // one wakes it at once.
        [NSApp stop:nil];
        [NSApp postEvent:[NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                            location:NSZeroPoint
                                       modifierFlags:0
                                           timestamp:0
                                        windowNumber:0
                                             context:nil
                                             subtype:0
                                               data1:0
                                               data2:0]
                 atStart:YES];
      } else {
        CFRunLoopStop(CFRunLoopGetMain());
      }
    });
  }

 private:
  struct Handle {
    dispatch_source_t timer;
    dispatch_source_t read;
    dispatch_source_t write;
    int fd = -1;
    unsigned events = 0;
    bool writeSuspended = false;
    Work work;
    OnEvents onEvents;
  };

  bool onMainThread() const { return std::this_thread::get_id() == mainThread_; }

  static void cancelSource(__strong dispatch_source_t& source) {
    dispatch_source_cancel(source);
    source = nil;
  }

  static void cancelSources(Handle& handle) {
    if (handle.timer) cancelSource(handle.timer);
    if (handle.read) cancelSource(handle.read);
    if (handle.write) {
      // A suspended source must be resumed before it can be released.
      if (handle.writeSuspended) dispatch_resume(handle.write);
      cancelSource(handle.write);
    }
  }

  Id addTimer(std::chrono::milliseconds delay, Work work, bool repeating) {
    assert(onMainThread());
    const Id id = nextId_++;
    Handle& handle = handles_[id];
    handle.work = std::move(work);
    handle.timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
    const std::chrono::milliseconds period = std::max(delay, std::chrono::milliseconds(0));
    // Due one delay after now(), which stands at the start of the current
    // work: the time that work has taken so far is not added on.
    const auto first = std::max(std::chrono::milliseconds(0), now() + period - steadyNow());
    dispatch_source_set_timer(handle.timer,
                              dispatch_time(DISPATCH_TIME_NOW, first.count() * int64_t(NSEC_PER_MSEC)),
                              repeating ? uint64_t(period.count()) * NSEC_PER_MSEC
                                        : DISPATCH_TIME_FOREVER,
                              0);
    auto shared = shared_;
    DispatchMainQueue* self = this;
    dispatch_source_set_event_handler(handle.timer, ^{
      @autoreleasepool {
        if (shared->stopped) return;
        WorkScope scope(*shared);
        self->fireTimer(id, repeating);
      }
    });
    dispatch_resume(handle.timer);
    return id;
  }

  void fireTimer(Id id, bool repeating) {
    auto found = handles_.find(id);
    if (found == handles_.end()) return;
    Work work = found->second.work;  // the work may cancel its own timer
    if (!repeating) cancel(id);
    work();
  }

  dispatch_source_t makeSource(Id id, dispatch_source_type_t type) {
    const Handle& handle = handles_.at(id);
    dispatch_source_t source =
        dispatch_source_create(type, uintptr_t(handle.fd), 0, dispatch_get_main_queue());
    auto shared = shared_;
    DispatchMainQueue* self = this;
    dispatch_source_set_event_handler(source, ^{
      @autoreleasepool {
        if (shared->stopped) return;
        WorkScope scope(*shared);
        self->fireWatch(id);
      }
    });
    dispatch_resume(source);
    return source;
  }

  void fireWatch(Id id) {
    auto found = handles_.find(id);
    if (found == handles_.end()) return;
    Handle& handle = found->second;
    const unsigned happened = pollEvents(handle.fd, handle.events | writable) &
                              (handle.events | hangup);
    if (happened & hangup) {
      // Reported once: the watch has stopped and only needs cancelling.
      OnEvents onEvents = handle.onEvents;
      cancelSources(handle);
      onEvents(happened);
      return;
    }
    if (!(handle.events & writable) && handle.write && !handle.writeSuspended) {
      // Watching for a hang-up alone: a writable descriptor would wake us for
      // nothing all the time, so look again a little later.
      handle.writeSuspended = true;
      dispatch_suspend(handle.write);
      auto shared = shared_;
      DispatchMainQueue* self = this;
      dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(200 * NSEC_PER_MSEC)),
                     dispatch_get_main_queue(), ^{
                       if (shared->stopped) return;
                       self->resumeWrite(id);
                     });
    }
    if (happened) {
      OnEvents onEvents = handle.onEvents;  // may cancel its own watch
      onEvents(happened);
    }
  }

  void resumeWrite(Id id) {
    auto found = handles_.find(id);
    if (found == handles_.end() || !found->second.write || !found->second.writeSuspended) return;
    found->second.writeSuspended = false;
    dispatch_resume(found->second.write);
  }

  const std::thread::id mainThread_ = std::this_thread::get_id();
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  Id nextId_ = 1;
  std::unordered_map<Id, Handle> handles_;
};

}  // namespace

std::unique_ptr<MainQueue> makeMainQueue() { return std::make_unique<DispatchMainQueue>(); }

}  // namespace orvane
