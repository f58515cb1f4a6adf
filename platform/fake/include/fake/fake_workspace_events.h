#pragma once

#include <map>
#include <vector>

#include "platform/workspace_events.h"

namespace orvane::fake {

// Workspace notifications raised by the test: each goes to the handlers
// registered for it, in the order they were added, as the platform does.
class FakeWorkspaceEvents final : public platform::WorkspaceEvents {
 public:
  void addObserver(platform::WorkspaceNotification name, Handler handler) override {
    handlers_[name].push_back(std::move(handler));
  }

  void notify(platform::WorkspaceNotification name, const platform::RunningApplication& app) {
    auto copy = handlers_[name];
    for (auto& handler : copy) handler(app);
  }
  void launch(const platform::RunningApplication& app) {
    notify(platform::WorkspaceNotification::didLaunchApplication, app);
  }
  void terminate(const platform::RunningApplication& app) {
    notify(platform::WorkspaceNotification::didTerminateApplication, app);
  }
  void activate(const platform::RunningApplication& app) {
    notify(platform::WorkspaceNotification::didActivateApplication, app);
  }

  size_t handlerCount(platform::WorkspaceNotification name) { return handlers_[name].size(); }

 private:
  std::map<platform::WorkspaceNotification, std::vector<Handler>> handlers_;
};

}  // namespace orvane::fake
