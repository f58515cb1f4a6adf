// What the macOS backend's files share. Included from .mm files only.
#pragma once

#include "apple_frameworks.h"
#include "platform/accessibility.h"
#include "platform/workspace.h"
#include "platform/workspace_events.h"

namespace orvane::platform::macos {

// An accessibility element. It owns its reference: ARC releases it exactly once
// when the last handle goes.
class AxElement final : public Element {
 public:
  // Takes over a reference that the caller owns (from a Create or Copy call).
  static ElementRef adopt(AXUIElementRef owned) {
    return std::make_shared<AxElement>((__bridge_transfer id)owned);
  }
  // Keeps a reference of its own to an element that the caller only borrows.
  static ElementRef retain(AXUIElementRef borrowed) {
    return std::make_shared<AxElement>((__bridge id)borrowed);
  }
  explicit AxElement(id element) : element_(element) {}

  AXUIElementRef ref() const { return (__bridge AXUIElementRef)element_; }

 private:
  id element_;
};

// The element behind a handle made by this backend, or null.
inline AXUIElementRef axElementOf(const ElementRef& element) {
  const auto* ax = dynamic_cast<const AxElement*>(element.get());
  return ax ? ax->ref() : nullptr;
}

inline std::optional<std::string> optionalText(NSString* text) {
  if (!text) return std::nullopt;
  const char* utf8 = text.UTF8String;
  return utf8 ? std::optional<std::string>(utf8) : std::nullopt;
}

inline RunningApplication runningApplication(NSRunningApplication* app) {
  return {app.processIdentifier, optionalText(app.bundleIdentifier), optionalText(app.localizedName)};
}

// The workspace's launch, terminate and activate notifications.
std::unique_ptr<WorkspaceEvents> makeWorkspaceEvents();

}  // namespace orvane::platform::macos
