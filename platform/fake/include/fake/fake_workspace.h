#pragma once

#include <algorithm>

#include "platform/workspace.h"

namespace orvane::fake {

// An in-memory workspace that keeps what a test does to it.
class FakeWorkspace final : public platform::Workspace {
 public:
  FakeWorkspace() = default;
  explicit FakeWorkspace(std::vector<platform::RunningApplication> apps) : apps_(std::move(apps)) {}

  void launch(platform::RunningApplication app) { apps_.push_back(std::move(app)); }
  void terminate(pid_t pid) {
    std::erase_if(apps_, [&](const auto& a) { return a.processIdentifier == pid; });
    if (frontmost_ == pid) frontmost_ = 0;
  }
  void activate(pid_t pid) { frontmost_ = pid; }

  std::vector<platform::RunningApplication> runningApplications() override { return apps_; }
  std::optional<platform::RunningApplication> frontmostApplication() override {
    auto found = std::find_if(apps_.begin(), apps_.end(),
                              [&](const auto& a) { return a.processIdentifier == frontmost_; });
    if (found == apps_.end()) return std::nullopt;
    return *found;
  }

 private:
  std::vector<platform::RunningApplication> apps_;
  pid_t frontmost_ = 0;
};

}  // namespace orvane::fake
