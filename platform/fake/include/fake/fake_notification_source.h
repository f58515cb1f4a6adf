#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/notification_source.h"

namespace orvane::fake {

// The process that shows banners, kept in memory: the test starts and ends
// it, makes its observer calls fail, and raises notifications, which reach
// only the observers that are registered and on the main loop, as they would
// on the platform.
class FakeNotificationSource final : public platform::NotificationSource {
 public:
  static constexpr std::string_view kIdentifier = "com.apple.notificationcenterui";

  // The process runs as `pid`, or (nothing) does not run.
  void setRunning(std::optional<pid_t> pid) { pid_ = pid; }
  // The next observer creations fail with `code`; a code of 0 gives success
  // without an observer.
  void failCreate(int code) { createFailure_ = code; }
  void failAdd(int code) { addFailure_ = code; }
  void succeed() { createFailure_.reset(), addFailure_.reset(); }

  std::string_view notificationCenterIdentifier() const override { return kIdentifier; }
  std::optional<pid_t> notificationCenterPID() override {
    ++pidQueries_;
    return pid_;
  }

  platform::CreatedObserver createObserver(pid_t pid,
                                           platform::ObserverCallbacks callbacks) override {
    if (createFailure_) {
      if (*createFailure_ != 0) return {{*createFailure_, "AXObserverCreate"}, nullptr};
      return {{0, "AXObserverCreate"}, nullptr};
    }
    auto observer = std::make_unique<Observer>(*this, pid, std::move(callbacks));
    return {{0, "AXObserverCreate"}, std::move(observer)};
  }
  platform::CallStatus addNotification(platform::NotificationObserver& observer,
                                       const platform::ElementRef& application,
                                       std::string_view name) override {
    if (addFailure_) return {*addFailure_, "AXObserverAddNotification"};
    auto& o = static_cast<Observer&>(observer);
    o.names.insert(std::string(name));
    o.application = application;
    return {0, "AXObserverAddNotification"};
  }
  void addToMainLoop(platform::NotificationObserver& observer) override {
    static_cast<Observer&>(observer).scheduled = true;
  }
  void removeFromMainLoop(platform::NotificationObserver& observer) override {
    static_cast<Observer&>(observer).scheduled = false;
  }

  void setLostHandler(std::function<void(std::string_view)> handler) override {
    onLost_ = std::move(handler);
    if (lost_) onLost_(*lost_);
  }

  // The accessibility notification `name` about `element`, to every observer
  // that registered it and is on the main loop.
  void raise(const platform::ElementRef& element, std::string_view name = "AXCreated") {
    for (Observer* o : liveObservers()) {
      if (o->scheduled && o->names.count(std::string(name)))
        o->callbacks.onNotification(element, name);
    }
  }
  void post(const platform::PostedNotification& notification) {
    for (Observer* o : liveObservers()) {
      if (o->scheduled && !o->names.empty()) o->callbacks.onPosted(notification);
    }
  }
  // The connection goes (or, before a handler is set, is gone already).
  void lose(std::string message) {
    lost_ = std::move(message);
    if (onLost_) onLost_(*lost_);
  }

  // Observers that exist (created and not yet released).
  size_t observerCount() const { return observers_.size(); }
  // Observers on the main loop.
  size_t scheduledCount() const {
    return static_cast<size_t>(std::count_if(observers_.begin(), observers_.end(),
                                             [](Observer* o) { return o->scheduled; }));
  }
  int pidQueries() const { return pidQueries_; }

 private:
  struct Observer final : platform::NotificationObserver {
    Observer(FakeNotificationSource& s, pid_t p, platform::ObserverCallbacks c)
        : source(s), pid(p), callbacks(std::move(c)) {
      source.observers_.push_back(this);
    }
    ~Observer() override { std::erase(source.observers_, this); }
    FakeNotificationSource& source;
    pid_t pid;
    platform::ObserverCallbacks callbacks;
    std::set<std::string> names;
    platform::ElementRef application;
    bool scheduled = false;
  };

  std::vector<Observer*> liveObservers() const { return observers_; }

  std::optional<pid_t> pid_;
  std::optional<int> createFailure_, addFailure_;
  std::vector<Observer*> observers_;
  std::optional<std::string> lost_;
  std::function<void(std::string_view)> onLost_;
  int pidQueries_ = 0;
};

}  // namespace orvane::fake
