#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

struct uv_loop_s;
struct uv_async_s;

namespace orvane {

// The main queue of a resident program: one thread runs the event loop and the
// work posted to it, first in, first out. Every change of program state and
// every line of output happens here, so no locks guard program state.
//
// post() and terminate() may be called from any thread; everything else only
// from the main thread.
class MainQueue {
 public:
  using Work = std::function<void()>;
  using Id = uint64_t;

  MainQueue();
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  void post(Work work);

  // Runs `work` once after `delay`.
  Id after(std::chrono::milliseconds delay, Work work);
  // Runs `work` every `period`, the first time one period from now, until
  // cancelled.
  Id every(std::chrono::milliseconds period, Work work);
  // Stops a timer or a descriptor watch; an unknown or finished id is ignored.
  void cancel(Id id);

  // Calls `onReady` on the main queue whenever `fd` is readable (or has hung
  // up), until cancelled.
  Id watchReadable(int fd, Work onReady);

  // Runs the loop until terminate() has been reached; returns the exit status.
  int run();

  // Ends run() with status 0 once the work posted before this call has run.
  // Work posted afterwards never runs.
  void terminate();

  uv_loop_s* loop() { return loop_; }

 private:
  struct Handle;
  static void onAsync(uv_async_s* async);
  void drain();
  Id addHandle(std::unique_ptr<Handle> handle);

  uv_loop_s* loop_;
  uv_async_s* async_;
  std::mutex mutex_;
  std::deque<Work> pending_;
  bool stopped_ = false;
  Id nextId_ = 1;
  std::unordered_map<Id, std::unique_ptr<Handle>> handles_;
};

}  // namespace orvane
