#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/geometry.h"

namespace orvane::platform {

// An element of the accessibility tree. Backends derive their own handle from
// it; the core only passes elements back to the backend that made them.
class Element {
 public:
  virtual ~Element() = default;
};
using ElementRef = std::shared_ptr<const Element>;

struct Text {
  std::string value;
  bool operator==(const Text&) const = default;
};
// Text that carried formatting; the core only ever wants its characters.
struct AttributedText {
  std::string string;
  bool operator==(const AttributedText&) const = default;
};
using ElementArray = std::vector<ElementRef>;

// What one attribute read gives: one of the value kinds the core understands,
// or nothing (monostate). A failed read, a missing value and a value of any
// other kind are all nothing; a read is never an error. A single element (an
// application's "AXFocusedWindow") is an ElementRef, never null.
using AttributeValue =
    std::variant<std::monostate, Text, AttributedText, ElementArray, ElementRef, Point, Size>;

// The outcome of setting an attribute: kAttributeSet, or the backend's code
// for why the element did not take the value.
using AttributeStatus = int;
inline constexpr AttributeStatus kAttributeSet = 0;

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // The element of the application with process identifier `pid`.
  virtual ElementRef applicationElement(pid_t pid) = 0;
  // One read of `attribute` on `element`.
  virtual AttributeValue copyAttributeValue(const ElementRef& element,
                                            std::string_view attribute) = 0;
  // One set of `attribute` on `element` to a point value ("AXPosition").
  virtual AttributeStatus setAttributeValue(const ElementRef& element, std::string_view attribute,
                                            Point value) = 0;
};

// The backend's accessibility service (defined once per backend).
std::unique_ptr<Accessibility> makeAccessibility();

}  // namespace orvane::platform
