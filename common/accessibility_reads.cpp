#include "common/accessibility_reads.h"

namespace orvane {
namespace {

template <typename Kind>
std::optional<Kind> readAs(platform::Accessibility& ax, const platform::ElementRef& element,
                           std::string_view attribute) {
  auto value = ax.copyAttributeValue(element, attribute);
  if (auto* kind = std::get_if<Kind>(&value)) return std::move(*kind);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> readText(platform::Accessibility& ax, const platform::ElementRef& element,
                                    std::string_view attribute) {
  auto text = readAs<platform::Text>(ax, element, attribute);
  if (!text) return std::nullopt;
  return std::move(text->value);
}

std::optional<std::string> readAttributedText(platform::Accessibility& ax,
                                              const platform::ElementRef& element,
                                              std::string_view attribute) {
  auto text = readAs<platform::AttributedText>(ax, element, attribute);
  if (!text) return std::nullopt;
  return std::move(text->string);
}

std::optional<platform::ElementArray> readElements(platform::Accessibility& ax,
                                                   const platform::ElementRef& element,
                                                   std::string_view attribute) {
  return readAs<platform::ElementArray>(ax, element, attribute);
}

platform::ElementRef readElement(platform::Accessibility& ax, const platform::ElementRef& element,
                                 std::string_view attribute) {
  return readAs<platform::ElementRef>(ax, element, attribute).value_or(nullptr);
}

std::optional<platform::Point> readPoint(platform::Accessibility& ax,
                                         const platform::ElementRef& element,
                                         std::string_view attribute) {
  return readAs<platform::Point>(ax, element, attribute);
}

std::optional<platform::Size> readSize(platform::Accessibility& ax,
                                       const platform::ElementRef& element,
                                       std::string_view attribute) {
  return readAs<platform::Size>(ax, element, attribute);
}

}  // namespace orvane
