#pragma once

#include <functional>

#include "platform/workspace.h"

namespace orvane::platform {

// What the workspace announces about applications.
enum class WorkspaceNotification {
  didTerminateApplication,
  didLaunchApplication,
  didActivateApplication,
};

// The workspace's notifications: an application was launched, ended, or
// became the active one. Handlers run on the main queue, for every such
// notification of any application, in the order they happened.
class WorkspaceEvents {
 public:
  using Handler = std::function<void(const RunningApplication&)>;

  virtual ~WorkspaceEvents() = default;

  // Registers `handler` for `name`. A registration is never removed; several
  // handlers for one name run in the order they were added.
  virtual void addObserver(WorkspaceNotification name, Handler handler) = 0;
};

}  // namespace orvane::platform
