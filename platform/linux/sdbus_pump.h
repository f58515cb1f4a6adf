#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>

#include "runtime/main_queue.h"

namespace orvane::platform {

// Drives one sd-bus connection from the main queue: its descriptor is watched
// for what the connection waits for, its time-outs are timers, and nothing
// polls. Messages that no handler of the connection took go to `onMessage`;
// `onLost` is called once when the connection is closed or fails.
class BusPump {
 public:
  using OnMessage = std::function<void(sd_bus_message*)>;

  BusPump(MainQueue& queue, sd_bus* bus, OnMessage onMessage, std::function<void()> onLost);
  ~BusPump();
  BusPump(const BusPump&) = delete;
  BusPump& operator=(const BusPump&) = delete;

  // Starts or stops watching the connection.
  void start();
  void stop();
  // Re-reads what the connection waits for. Call it after every synchronous
  // call on the connection: the call may have queued messages that arrived
  // meanwhile, which the descriptor no longer signals.
  void rearm();

 private:
  void process();
  void lost();

  MainQueue& queue_;
  sd_bus* bus_;
  OnMessage onMessage_;
  std::function<void()> onLost_;
  bool running_ = false;
  bool lost_ = false;
  bool processPosted_ = false;
  MainQueue::Id watch_ = 0;
  MainQueue::Id timer_ = 0;
  unsigned events_ = 0;
  // Work posted to the queue holds this, so that it finds out whether the
  // pump still exists.
  std::shared_ptr<BusPump*> self_ = std::make_shared<BusPump*>(this);
};

}  // namespace orvane::platform
