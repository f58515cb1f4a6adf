#pragma once

// The workspace and the window access over one session (x11_session.h).
#include <memory>

#include "platform/accessibility.h"
#include "platform/workspace.h"
#include "x11_session.h"

namespace orvane::platform::x11 {

std::unique_ptr<Workspace> makeWorkspace(std::shared_ptr<Session> session);
std::unique_ptr<Accessibility> makeAccessibility(std::shared_ptr<Session> session);

}  // namespace orvane::platform::x11
