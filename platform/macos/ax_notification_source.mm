// Notification Center and the accessibility observer that watches it for
// created elements (its banners). The observer's source runs in the main run
// loop, so its callback arrives on the main thread, which runs the main queue.
#include "macos_services.h"
#include "platform/notification_source.h"

namespace orvane::platform::macos {
namespace {

constexpr std::string_view kNotificationCenter = "com.apple.notificationcenterui";

class AxNotificationObserver final : public NotificationObserver {
 public:
  AxNotificationObserver(AXObserverRef owned, ObserverCallbacks callbacks)
      : observer_((__bridge_transfer id)owned), callbacks_(std::move(callbacks)) {}

  ~AxNotificationObserver() override {
    @autoreleasepool {
      removeFromMainLoop();
    }  // ARC releases the observer, once
  }

  AXObserverRef ref() const { return (__bridge AXObserverRef)observer_; }

  void addToMainLoop() {
    if (inMainLoop_) return;
    CFRunLoopAddSource(CFRunLoopGetMain(), AXObserverGetRunLoopSource(ref()), kCFRunLoopDefaultMode);
    inMainLoop_ = true;
  }

  void removeFromMainLoop() {
    if (!inMainLoop_) return;
    CFRunLoopRemoveSource(CFRunLoopGetMain(), AXObserverGetRunLoopSource(ref()),
                          kCFRunLoopDefaultMode);
    inMainLoop_ = false;
  }

  // The observer's callback. `context` is the observer object that registered
  // the notification: it outlives its registrations, which go with it.
  static void callback(AXObserverRef, AXUIElementRef element, CFStringRef notification,
                       void* context) {
    @autoreleasepool {
      auto* self = static_cast<AxNotificationObserver*>(context);
      if (!self || !element || !self->callbacks_.onNotification) return;
      const std::optional<std::string> name = optionalText((__bridge NSString*)notification);
      // The element is only lent to the callback: the handle keeps its own reference.
      self->callbacks_.onNotification(AxElement::retain(element), name.value_or(std::string()));
    }
  }

 private:
  id observer_;
  ObserverCallbacks callbacks_;
  bool inMainLoop_ = false;
};

class AxNotificationSource final : public NotificationSource {
 public:
  std::string_view notificationCenterIdentifier() const override { return kNotificationCenter; }

  std::optional<pid_t> notificationCenterPID() override {
    @autoreleasepool {
      NSString* identifier = [[NSString alloc] initWithBytes:kNotificationCenter.data()
                                                      length:kNotificationCenter.size()
                                                    encoding:NSUTF8StringEncoding];
      for (NSRunningApplication* app in [NSWorkspace sharedWorkspace].runningApplications) {
        if ([app.bundleIdentifier isEqualToString:identifier]) return app.processIdentifier;
      }
      return std::nullopt;
    }
  }

  CreatedObserver createObserver(pid_t pid, ObserverCallbacks callbacks) override {
    @autoreleasepool {
      AXObserverRef observer = nullptr;
      const AXError status = AXObserverCreate(pid, &AxNotificationObserver::callback, &observer);
      CreatedObserver created{{static_cast<int>(status), "AXObserverCreate"}, nullptr};
      if (status == kAXErrorSuccess && observer) {
        created.observer = std::make_unique<AxNotificationObserver>(observer, std::move(callbacks));
      } else if (observer) {
        CFRelease(observer);  // a failure that still handed one over
      }
      return created;
    }
  }

  CallStatus addNotification(NotificationObserver& observer, const ElementRef& application,
                             std::string_view name) override {
    @autoreleasepool {
      auto& ax = static_cast<AxNotificationObserver&>(observer);
      AXUIElementRef element = axElementOf(application);
      if (!element) return {static_cast<int>(kAXErrorIllegalArgument), "AXObserverAddNotification"};
      NSString* notification = [[NSString alloc] initWithBytes:name.data()
                                                        length:name.size()
                                                      encoding:NSUTF8StringEncoding];
      const AXError status = AXObserverAddNotification(
          ax.ref(), element, (__bridge CFStringRef)notification, &ax);
      return {static_cast<int>(status), "AXObserverAddNotification"};
    }
  }

  void addToMainLoop(NotificationObserver& observer) override {
    @autoreleasepool {
      static_cast<AxNotificationObserver&>(observer).addToMainLoop();
    }
  }

  void removeFromMainLoop(NotificationObserver& observer) override {
    @autoreleasepool {
      static_cast<AxNotificationObserver&>(observer).removeFromMainLoop();
    }
  }

  bool sameElement(const ElementRef& a, const ElementRef& b) const override {
    AXUIElementRef left = axElementOf(a), right = axElementOf(b);
    if (!left || !right) return a == b;
    return CFEqual(left, right);
  }

  size_t elementHash(const ElementRef& element) const override {
    AXUIElementRef ref = axElementOf(element);
    return ref ? static_cast<size_t>(CFHash(ref)) : std::hash<const Element*>{}(element.get());
  }

  // Notification Center cannot go away for good: a relaunch is announced by
  // the workspace, and the watcher attaches again.
  void setLostHandler(std::function<void(std::string_view)>) override {}
};

}  // namespace
}  // namespace orvane::platform::macos

namespace orvane::platform {

NotificationServices makeNotificationServices(MainQueue&) {
  return {macos::makeWorkspaceEvents(), std::make_unique<macos::AxNotificationSource>()};
}

}  // namespace orvane::platform
