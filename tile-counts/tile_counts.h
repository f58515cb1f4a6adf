#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "platform/workspace.h"

namespace orvane::tile_counts {

// The process identifier of the first running application whose bundle
// identifier is the Dock's; 0 when there is none.
pid_t dockPID(platform::Workspace& workspace);

// A status label is a badge unless it is missing, empty or a system identifier.
bool isValidBadge(const std::optional<std::string>& label);

// Matches `appNames` against the Dock's tiles and returns the one output line
// (without its "\n"): each matched name, as written, with its badge text or "".
// Every failure gives "{}".
std::string scanDockBadges(const std::vector<std::string>& appNames, platform::Workspace& workspace,
                           platform::Accessibility& ax);

}  // namespace orvane::tile_counts
