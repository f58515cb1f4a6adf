#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "event_writer.h"
#include "platform/accessibility.h"
#include "platform/notification_source.h"
#include "platform/workspace_events.h"
#include "runtime/main_queue.h"

namespace orvane::banner_tap {

inline constexpr std::string_view kObservedNotification = "AXCreated";
// Between a launch of Notification Center and the attempt to attach to it.
inline constexpr std::chrono::milliseconds kReattachDelay{1000};
inline constexpr std::string_view kNotFoundMessage = "Notification Center process not found";
inline constexpr std::string_view kWaitingMessage = "Waiting for Notification Center to launch";

// Keeps one observer on the process that shows the banners and turns what it
// reports into banner lines.
class NotificationCenterWatcher {
 public:
  NotificationCenterWatcher(platform::NotificationSource& source, platform::Accessibility& ax,
                            EventWriter& events)
      : source_(source), ax_(ax), events_(events) {}
  NotificationCenterWatcher(const NotificationCenterWatcher&) = delete;
  NotificationCenterWatcher& operator=(const NotificationCenterWatcher&) = delete;

  std::optional<pid_t> notificationCenterPID() { return source_.notificationCenterPID(); }

  // Detaches, then attaches a new observer. False, after writing the error
  // line, when that fails.
  bool attach();
  // Takes the observer off the main loop and forgets it and the application
  // element; harmless when detached.
  void detach();

  bool isAttached() const { return observer_ != nullptr; }
  bool hasAppElement() const { return appElement_ != nullptr; }

 private:
  void axObserverCallback(const platform::ElementRef& element, std::string_view name);
  void posted(const platform::PostedNotification& notification);

  platform::NotificationSource& source_;
  platform::Accessibility& ax_;
  EventWriter& events_;
  std::unique_ptr<platform::NotificationObserver> observer_;
  platform::ElementRef appElement_;
};

// The program: the workspace handlers around the watcher, and its start-up.
class BannerTap {
 public:
  using End = std::function<void(int status)>;

  BannerTap(MainQueue& queue, platform::WorkspaceEvents& workspaceEvents,
            platform::NotificationSource& source, platform::Accessibility& ax, Output output,
            End end);

  // Registers the handlers, then attaches for the first time: "ready", or the
  // failure's error and the waiting notice. A source that is gone (or goes
  // later) gives its error line and ends the program with status 0, so that
  // the host starts it again.
  void start();

  NotificationCenterWatcher& watcher() { return watcher_; }

 private:
  bool isNotificationCenter(const platform::RunningApplication& app) const;

  MainQueue& queue_;
  platform::WorkspaceEvents& workspaceEvents_;
  platform::NotificationSource& source_;
  EventWriter events_;
  NotificationCenterWatcher watcher_;
  End end_;
  bool ended_ = false;
};

}  // namespace orvane::banner_tap
