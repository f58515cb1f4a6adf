// The workspace's application notifications, delivered on the main operation
// queue (the main thread, which runs the main queue).
#include <array>
#include <vector>

#include "macos_services.h"

namespace orvane::platform::macos {
namespace {

class NSWorkspaceEvents final : public WorkspaceEvents {
 public:
  void addObserver(WorkspaceNotification name, Handler handler) override {
    @autoreleasepool {
      auto& handlers = handlers_[static_cast<size_t>(name)];
      // One registration a name, made with the first handler: the handlers of
      // one name then run in the order they were added, which several
      // registrations with the notification center would not promise.
      if (!handlers) handlers = registerFor(name);
      handlers->push_back(std::move(handler));
    }
  }

 private:
  using Handlers = std::shared_ptr<std::vector<Handler>>;

  static NSNotificationName notificationName(WorkspaceNotification name) {
    switch (name) {
      case WorkspaceNotification::didTerminateApplication:
        return NSWorkspaceDidTerminateApplicationNotification;
      case WorkspaceNotification::didLaunchApplication:
        return NSWorkspaceDidLaunchApplicationNotification;
      case WorkspaceNotification::didActivateApplication:
        return NSWorkspaceDidActivateApplicationNotification;
    }
    return NSWorkspaceDidActivateApplicationNotification;
  }

  static Handlers registerFor(WorkspaceNotification name) {
    auto handlers = std::make_shared<std::vector<Handler>>();
    // The registration lasts as long as the process; its token is not kept.
    [[NSWorkspace sharedWorkspace].notificationCenter
        addObserverForName:notificationName(name)
                    object:nil
                     queue:[NSOperationQueue mainQueue]
                usingBlock:^(NSNotification* notification) {
                  id app = notification.userInfo[NSWorkspaceApplicationKey];
                  if (![app isKindOfClass:[NSRunningApplication class]]) return;
                  const RunningApplication application = runningApplication(app);
                  // By index: a handler may add another.
                  for (size_t i = 0; i < handlers->size(); ++i) (*handlers)[i](application);
                }];
    return handlers;
  }

  std::array<Handlers, 3> handlers_;
};

}  // namespace

std::unique_ptr<WorkspaceEvents> makeWorkspaceEvents() {
  return std::make_unique<NSWorkspaceEvents>();
}

}  // namespace orvane::platform::macos
