// The running applications as the shared workspace reports them.
#include "macos_services.h"

namespace orvane::platform::macos {
namespace {

class NSWorkspaceApplications final : public Workspace {
 public:
  std::vector<RunningApplication> runningApplications() override {
    @autoreleasepool {
      std::vector<RunningApplication> applications;
      for (NSRunningApplication* app in [NSWorkspace sharedWorkspace].runningApplications) {
        applications.push_back(runningApplication(app));
      }
      return applications;
    }
  }

  std::optional<RunningApplication> frontmostApplication() override {
    @autoreleasepool {
      NSRunningApplication* app = [NSWorkspace sharedWorkspace].frontmostApplication;
      if (!app) return std::nullopt;
      return runningApplication(app);
    }
  }
};

}  // namespace
}  // namespace orvane::platform::macos

namespace orvane::platform {

std::unique_ptr<Workspace> makeWorkspace() {
  return std::make_unique<macos::NSWorkspaceApplications>();
}

}  // namespace orvane::platform
