#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/accessibility.h"

namespace orvane {

// Typed attribute reads, the rule every component shares: a value counts only
// when the read gave one of the expected kind; a failed read, a missing value
// and a value of another kind are all absent, never an error.
std::optional<std::string> readText(platform::Accessibility& ax, const platform::ElementRef& element,
                                    std::string_view attribute);
// Only the characters of text that carried formatting.
std::optional<std::string> readAttributedText(platform::Accessibility& ax,
                                              const platform::ElementRef& element,
                                              std::string_view attribute);
std::optional<platform::ElementArray> readElements(platform::Accessibility& ax,
                                                   const platform::ElementRef& element,
                                                   std::string_view attribute);
platform::ElementRef readElement(platform::Accessibility& ax, const platform::ElementRef& element,
                                 std::string_view attribute);  // null when absent
std::optional<platform::Point> readPoint(platform::Accessibility& ax,
                                         const platform::ElementRef& element,
                                         std::string_view attribute);
std::optional<platform::Size> readSize(platform::Accessibility& ax,
                                       const platform::ElementRef& element,
                                       std::string_view attribute);

}  // namespace orvane
