#pragma once

#include <map>
#include <string>
#include <utility>

#include "platform/accessibility.h"

namespace orvane::fake {

// An in-memory accessibility tree. Elements are built compactly:
//
//   FakeAccessibility ax;
//   ax.setApplication(42, ax.element({{"AXChildren", ax.elements({
//       ax.element({{"AXRole", text("AXList")}})})}}));
//
// Attributes that were never set read as nothing, like a failed read. Setting
// a point value keeps it, so a later read gives it back, as on a real element;
// an element marked with refuse() keeps its value and answers with that code.
class FakeAccessibility final : public platform::Accessibility {
 public:
  using Attributes = std::map<std::string, platform::AttributeValue, std::less<>>;

  platform::ElementRef element(Attributes attributes = {}) {
    return std::make_shared<Node>(std::move(attributes));
  }
  static platform::ElementArray elements(std::initializer_list<platform::ElementRef> list) {
    return list;
  }

  void setApplication(pid_t pid, platform::ElementRef element) { apps_[pid] = std::move(element); }
  // Changes one attribute of an element made by this fake.
  static void set(const platform::ElementRef& element, std::string attribute,
                  platform::AttributeValue value) {
    const_cast<Node&>(static_cast<const Node&>(*element)).attributes[std::move(attribute)] =
        std::move(value);
  }

  // An application that was never set gets an element without attributes.
  platform::ElementRef applicationElement(pid_t pid) override {
    auto found = apps_.find(pid);
    return found != apps_.end() ? found->second : element();
  }
  platform::AttributeValue copyAttributeValue(const platform::ElementRef& element,
                                              std::string_view attribute) override {
    ++reads_;
    const auto& attributes = static_cast<const Node&>(*element).attributes;
    auto found = attributes.find(attribute);
    return found != attributes.end() ? found->second : platform::AttributeValue{};
  }
  platform::AttributeStatus setAttributeValue(const platform::ElementRef& element,
                                              std::string_view attribute,
                                              platform::Point value) override {
    ++sets_;
    auto& node = const_cast<Node&>(static_cast<const Node&>(*element));
    if (node.refusal != platform::kAttributeSet) return node.refusal;
    node.attributes[std::string(attribute)] = value;
    return platform::kAttributeSet;
  }

  // From now on sets of `element` fail with `status` (an element whose window
  // has gone, or that does not let itself be moved).
  static void refuse(const platform::ElementRef& element, platform::AttributeStatus status) {
    const_cast<Node&>(static_cast<const Node&>(*element)).refusal = status;
  }

  int reads() const { return reads_; }
  int sets() const { return sets_; }

 private:
  struct Node final : platform::Element {
    explicit Node(Attributes a) : attributes(std::move(a)) {}
    Attributes attributes;
    platform::AttributeStatus refusal = platform::kAttributeSet;
  };
  std::map<pid_t, platform::ElementRef> apps_;
  int reads_ = 0;
  int sets_ = 0;
};

inline platform::AttributeValue text(std::string value) { return platform::Text{std::move(value)}; }

}  // namespace orvane::fake
