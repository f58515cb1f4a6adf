#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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
struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// What one attribute read gives: one of the value kinds the core understands,
// or nothing (monostate). A failed read, a missing value and a value of any
// other kind are all nothing; a read is never an error.
using AttributeValue =
    std::variant<std::monostate, Text, AttributedText, ElementArray, Point, Size>;

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // The element of the application with process identifier `pid`.
  virtual ElementRef applicationElement(pid_t pid) = 0;
  // One read of `attribute` on `element`.
  virtual AttributeValue copyAttributeValue(const ElementRef& element,
                                            std::string_view attribute) = 0;
};

// Typed reads: the value when the read gave that kind, nothing otherwise.
std::optional<std::string> readText(Accessibility& ax, const ElementRef& element,
                                    std::string_view attribute);
std::optional<ElementArray> readElements(Accessibility& ax, const ElementRef& element,
                                         std::string_view attribute);

// The backend's accessibility service (defined once per backend).
std::unique_ptr<Accessibility> makeAccessibility();

}  // namespace orvane::platform
