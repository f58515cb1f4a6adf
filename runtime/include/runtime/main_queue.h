#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace orvane {

// The main queue of a resident program: one thread runs the event loop and the
// work posted to it, first in, first out. Every change of program state and
// every line of output happens here, so no locks guard program state.
//
// post() and terminate() may be called from any thread; everything else only
// from the main thread (the one that made the queue), which debug builds check.
//
// One backend per platform stands behind this interface (libuv on Linux); the
// unit tests of the program cores use a fake with a clock of its own.
class MainQueue {
 public:
  using Work = std::function<void()>;
  using Id = uint64_t;

  // What a descriptor watch waits for, and what it reports. A hang-up or an
  // error condition is always reported, whatever was asked for; a watch that
  // reported one has stopped and only needs cancelling.
  enum Event : unsigned { readable = 1, writable = 2, hangup = 4 };
  using OnEvents = std::function<void(unsigned events)>;

  virtual ~MainQueue() = default;

  virtual void post(Work work) = 0;

  // Runs `work` once after `delay`.
  virtual Id after(std::chrono::milliseconds delay, Work work) = 0;
  // Runs `work` every `period`, the first time one period from now, until
  // cancelled.
  virtual Id every(std::chrono::milliseconds period, Work work) = 0;
  // Stops a timer or a descriptor watch; an unknown or finished id is ignored.
  virtual void cancel(Id id) = 0;
  // The clock that timers run by, in milliseconds from an arbitrary start. It
  // stands still while one piece of work runs, so a delay computed from it
  // lands where it was meant to, however long the work took so far.
  virtual std::chrono::milliseconds now() const = 0;

  // Calls `onEvents` on the main queue whenever `fd` is ready for any of
  // `events` (readable, writable), or has hung up, until cancelled. 0 when the
  // descriptor cannot be watched (a regular file, say). One watch a descriptor:
  // ask for more events with setEvents() rather than a second watch.
  virtual Id watch(int fd, unsigned events, OnEvents onEvents) = 0;
  // Changes what a watch waits for.
  virtual void setEvents(Id watch, unsigned events) = 0;
  Id watchReadable(int fd, Work onReady) {
    return watch(fd, readable, [onReady = std::move(onReady)](unsigned) { onReady(); });
  }

  // Runs the loop until terminate() has been reached; returns the exit status.
  virtual int run() = 0;

  // Ends run() with status 0 once the work posted before this call has run.
  // Work posted afterwards never runs.
  virtual void terminate() = 0;

 protected:
  MainQueue() = default;
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;
};

// The platform's main queue (defined once per backend).
std::unique_ptr<MainQueue> makeMainQueue();

}  // namespace orvane
