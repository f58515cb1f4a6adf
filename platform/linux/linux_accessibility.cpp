// X11 has no accessibility tree of other applications' controls (no Dock, no
// notification banners): every read on Linux gives nothing, which the core
// treats exactly like an element without that attribute.
#include "platform/accessibility.h"

namespace orvane::platform {
namespace {

class ProcessElement final : public Element {
 public:
  explicit ProcessElement(pid_t pid) : pid(pid) {}
  pid_t pid;
};

class LinuxAccessibility final : public Accessibility {
 public:
  ElementRef applicationElement(pid_t pid) override {
    return std::make_shared<ProcessElement>(pid);
  }
  AttributeValue copyAttributeValue(const ElementRef&, std::string_view) override { return {}; }
};

}  // namespace

std::unique_ptr<Accessibility> makeAccessibility() {
  return std::make_unique<LinuxAccessibility>();
}

}  // namespace orvane::platform
