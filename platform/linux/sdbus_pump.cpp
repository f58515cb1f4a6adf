/*
 * Runs one sd-bus connection from the main queue without polling. rearm turns what sd-bus waits
 * for into a descriptor watch, plus a timer or a posted call to process. process drains
 * sd_bus_process and then rearms. lost tears everything down once and reports it. Nothing is armed
 * until start, and stop cancels the watch and timer.
 */
#include "sdbus_pump.h"

#include <poll.h>
#include <time.h>

#include <cstdint>

namespace orvane::platform {
namespace {

uint64_t monotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Microseconds on CLOCK_MONOTONIC, the clock and unit sd_bus_get_timeout answers in.
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace

BusPump::BusPump(MainQueue& queue, sd_bus* bus, OnMessage onMessage, std::function<void()> onLost)
    : queue_(queue), bus_(bus), onMessage_(std::move(onMessage)), onLost_(std::move(onLost)) {}

BusPump::~BusPump() { stop(); }

void BusPump::start() {
  if (running_ || lost_) return;
  running_ = true;
  rearm();
}

void BusPump::stop() {
  running_ = false;
  if (watch_) queue_.cancel(watch_);
  if (timer_) queue_.cancel(timer_);
  watch_ = timer_ = 0;
  events_ = 0;
}

void BusPump::rearm() {
  if (!running_ || lost_) return;
  const int fd = sd_bus_get_fd(bus_);
  const int wanted = sd_bus_get_events(bus_);
  if (fd < 0 || wanted < 0) return lost();
  unsigned events = 0;
  if (wanted & POLLIN) events |= MainQueue::readable;
  if (wanted & POLLOUT) events |= MainQueue::writable;
  if (!watch_) {
    watch_ = queue_.watch(fd, events, [this](unsigned) { process(); });
    if (!watch_) return lost();
    events_ = events;
  } else if (events != events_) {
    queue_.setEvents(watch_, events);
    events_ = events;
  }

  if (timer_) queue_.cancel(timer_);
  timer_ = 0;
  uint64_t due = UINT64_MAX;
  if (sd_bus_get_timeout(bus_, &due) < 0) return lost();
  // No time-out is pending, so only the descriptor watch wakes the pump.
  if (due == UINT64_MAX) return;
  const uint64_t now = monotonicMicroseconds();
  if (due <= now) {
    // Messages already read and waiting, or a time-out that has passed.
    if (processPosted_) return;
    // At most one posted process waits at a time. The weak pointer makes it do nothing if the pump
    // is gone.
    processPosted_ = true;
    queue_.post([alive = std::weak_ptr<BusPump*>(self_)] {
      if (auto self = alive.lock()) {
        (*self)->processPosted_ = false;
        (*self)->process();
      }
    });
    return;
  }
  // Rounds up so the timer never fires early: 1500 µs left gives 2 ms, not 1.
  const auto delay = std::chrono::milliseconds((due - now + 999) / 1000);
  timer_ = queue_.after(delay, [this] {
    timer_ = 0;
    process();
  });
}

void BusPump::process() {
  if (!running_ || lost_) return;
  std::weak_ptr<BusPump*> alive = self_;
  for (;;) {
    sd_bus_message* message = nullptr;
    const int r = sd_bus_process(bus_, &message);
    if (r < 0) return lost();
    if (message) {
      const bool disconnected =
          sd_bus_message_is_signal(message, "org.freedesktop.DBus.Local", "Disconnected") > 0;
      if (!disconnected) onMessage_(message);
      sd_bus_message_unref(message);
      // After a handler runs, members may no longer exist.
      if (alive.expired()) return;  // a handler ended the pump's owner
      if (disconnected) return lost();
      if (!running_) return;
    }
    // Zero means nothing more was processed; a positive result asks to be called again.
    if (r == 0) break;
  }
  if (sd_bus_is_open(bus_) <= 0) return lost();
  rearm();
}

void BusPump::lost() {
  // Keeps onLost_ to a single call even if failures repeat.
  if (lost_) return;
  lost_ = true;
  stop();
  if (onLost_) onLost_();
}

}  // namespace orvane::platform
