#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

// A running application as the workspace reports it.
struct RunningApplication {
  pid_t processIdentifier = 0;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> localizedName;

  bool operator==(const RunningApplication&) const = default;
};

// The running applications of the user's session.
class Workspace {
 public:
  virtual ~Workspace() = default;

  // In the platform's own order. Empty when the session cannot be reached.
  virtual std::vector<RunningApplication> runningApplications() = 0;
  // The application that receives keyboard input, if any.
  virtual std::optional<RunningApplication> frontmostApplication() = 0;
};

// The backend's workspace (defined once per backend).
std::unique_ptr<Workspace> makeWorkspace();

}  // namespace orvane::platform
