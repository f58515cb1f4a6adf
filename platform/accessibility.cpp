/*
 * Reads one attribute of an accessibility element and keeps it only when it holds the expected
 * kind, text or an element array; any other kind, including an empty read, gives nullopt.
 */
#include "platform/accessibility.h"

namespace orvane::platform {

std::optional<std::string> readText(Accessibility& ax, const ElementRef& element,
                                    std::string_view attribute) {
  auto value = ax.copyAttributeValue(element, attribute);
  // The text is moved out of the local value, which is dropped on return anyway.
  if (auto* text = std::get_if<Text>(&value)) return std::move(text->value);
  return std::nullopt;
}

std::optional<ElementArray> readElements(Accessibility& ax, const ElementRef& element,
                                         std::string_view attribute) {
  auto value = ax.copyAttributeValue(element, attribute);
  if (auto* elements = std::get_if<ElementArray>(&value)) return std::move(*elements);
  return std::nullopt;
}

}  // namespace orvane::platform
