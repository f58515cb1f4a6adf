#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/accessibility.h"
#include "platform/workspace_events.h"

namespace orvane {
class MainQueue;
}

namespace orvane::platform {

// A notification as a client posted it to the desktop's notification daemon,
// before any presentation: where a platform hands over the request rather than
// the banner drawn for it (Linux: a Notify call on the session bus).
struct PostedNotification {
  std::string appName;
  std::string summary;
  std::string body;                         // may carry simple markup and entities
  std::optional<std::string> desktopEntry;  // the "desktop-entry" hint
  bool operator==(const PostedNotification&) const = default;
};

// What an observer hands to the core, on the main queue.
struct ObserverCallbacks {
  // An accessibility notification (`name`) about `element`.
  std::function<void(const ElementRef& element, std::string_view name)> onNotification;
  // A notification posted to the daemon the observer watches.
  std::function<void(const PostedNotification&)> onPosted;
};

// An observer of the process that shows the banners. Destroying it releases
// it (and takes it off the main loop if it still was on it).
class NotificationObserver {
 public:
  virtual ~NotificationObserver() = default;
};

// The outcome of one platform call: 0 for success, else the platform's status
// code, with the name of the call that failed for the error text.
struct CallStatus {
  int code = 0;
  std::string_view call;
};

struct CreatedObserver {
  CallStatus status;
  std::unique_ptr<NotificationObserver> observer;  // may be missing even with status 0
};

// The process that shows notification banners (macOS: Notification Center;
// Linux: the owner of org.freedesktop.Notifications on the session bus) and the
// observer that watches it. Each member is one or two platform calls.
class NotificationSource {
 public:
  virtual ~NotificationSource() = default;

  // The bundle identifier under which the workspace announces that process's
  // launch and termination.
  virtual std::string_view notificationCenterIdentifier() const = 0;
  // Its process identifier, if it runs.
  virtual std::optional<pid_t> notificationCenterPID() = 0;

  // Creates an observer for the process `pid` whose callbacks go to `callbacks`
  // once it is on the main loop.
  virtual CreatedObserver createObserver(pid_t pid, ObserverCallbacks callbacks) = 0;
  // Registers the accessibility notification `name` on `application`.
  virtual CallStatus addNotification(NotificationObserver& observer, const ElementRef& application,
                                     std::string_view name) = 0;
  virtual void addToMainLoop(NotificationObserver& observer) = 0;
  virtual void removeFromMainLoop(NotificationObserver& observer) = 0;

  // Element identity for walks that must not visit an element twice. Two
  // handles may stand for one element; by default a handle is its own element.
  virtual bool sameElement(const ElementRef& a, const ElementRef& b) const { return a == b; }
  virtual size_t elementHash(const ElementRef& element) const {
    return std::hash<const Element*>{}(element.get());
  }

  // Calls `handler` once, on the main queue, when the connection the source
  // depends on is gone for good, with the text to report; from within this
  // call when it is gone already. Platforms whose source cannot go away never
  // call it.
  virtual void setLostHandler(std::function<void(std::string_view message)> handler) = 0;
};

// The services of a banner watcher, which share connections on some platforms.
struct NotificationServices {
  std::unique_ptr<WorkspaceEvents> workspaceEvents;
  std::unique_ptr<NotificationSource> source;
};

// The backend's services, reporting on `queue` (defined once per backend).
NotificationServices makeNotificationServices(MainQueue& queue);

}  // namespace orvane::platform
