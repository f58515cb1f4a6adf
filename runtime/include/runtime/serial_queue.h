#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orvane {

// A worker thread that runs the work given to it one item at a time, first in,
// first out. Destruction finishes the work already given, then joins.
class SerialQueue {
 public:
  using Work = std::function<void()>;

  SerialQueue();
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(Work work);

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Work> pending_;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace orvane
