#include "banner_tap.h"

#include <string>

#include "banner_walk.h"
#include "notify_text.h"

namespace orvane::banner_tap {
namespace {

std::string failureText(const platform::CallStatus& status) {
  return std::string(status.call) + " failed (" + std::to_string(status.code) + ")";
}

}  // namespace

bool NotificationCenterWatcher::attach() {
  detach();
  const auto pid = notificationCenterPID();
  if (!pid) {
    events_.emitError(kNotFoundMessage);
    return false;
  }
  // Kept even when a later step fails, until the next detach().
  appElement_ = ax_.applicationElement(*pid);

  platform::ObserverCallbacks callbacks{
      [this](const platform::ElementRef& element, std::string_view name) {
        axObserverCallback(element, name);
      },
      [this](const platform::PostedNotification& notification) { posted(notification); }};
  auto created = source_.createObserver(*pid, std::move(callbacks));
  if (created.status.code != 0 || !created.observer) {
    events_.emitError(failureText(created.status));
    return false;
  }
  auto added = source_.addNotification(*created.observer, appElement_, kObservedNotification);
  if (added.code != 0) {
    events_.emitError(failureText(added));
    return false;  // the new observer is released unused
  }
  source_.addToMainLoop(*created.observer);
  observer_ = std::move(created.observer);
  return true;
}

void NotificationCenterWatcher::detach() {
  if (observer_) {
    source_.removeFromMainLoop(*observer_);
    observer_.reset();
  }
  appElement_.reset();
}

void NotificationCenterWatcher::axObserverCallback(const platform::ElementRef& element,
                                                   std::string_view name) {
  if (name == kObservedNotification) findGroups(ax_, source_, element, events_);
}

void NotificationCenterWatcher::posted(const platform::PostedNotification& notification) {
  auto banner = bannerOf(notification);
  emitBanner(events_, banner.appName, banner.body);
}

BannerTap::BannerTap(MainQueue& queue, platform::WorkspaceEvents& workspaceEvents,
                     platform::NotificationSource& source, platform::Accessibility& ax,
                     Output output, End end)
    : queue_(queue),
      workspaceEvents_(workspaceEvents),
      source_(source),
      events_(std::move(output)),
      watcher_(source, ax, events_),
      end_(std::move(end)) {}

bool BannerTap::isNotificationCenter(const platform::RunningApplication& app) const {
  return app.bundleIdentifier == source_.notificationCenterIdentifier();
}

void BannerTap::start() {
  source_.setLostHandler([this](std::string_view message) {
    if (ended_) return;
    ended_ = true;
    events_.emitError(message);
    end_(0);
  });
  if (ended_) return;

  using platform::WorkspaceNotification;
  workspaceEvents_.addObserver(WorkspaceNotification::didTerminateApplication,
                               [this](const platform::RunningApplication& app) {
                                 if (isNotificationCenter(app)) watcher_.detach();
                               });
  workspaceEvents_.addObserver(WorkspaceNotification::didLaunchApplication,
                               [this](const platform::RunningApplication& app) {
                                 if (!isNotificationCenter(app)) return;
                                 // One attempt per launch, never retried.
                                 queue_.after(kReattachDelay, [this] {
                                   if (watcher_.attach()) events_.emitReconnected();
                                 });
                               });
  workspaceEvents_.addObserver(WorkspaceNotification::didActivateApplication,
                               [this](const platform::RunningApplication& app) {
                                 if (app.bundleIdentifier)
                                   events_.emitActivated(*app.bundleIdentifier);
                               });

  if (watcher_.attach()) {
    events_.emitReady();
  } else {
    events_.emitError(kWaitingMessage);
  }
}

}  // namespace orvane::banner_tap
