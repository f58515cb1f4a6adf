#include "banner_walk.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/accessibility_reads.h"
#include "common/unicode_text.h"

namespace orvane::banner_tap {
namespace {

// The characters of an attributed text, or nothing for an empty one as for an
// absent one.
std::optional<std::string> nonEmptyAttributedText(platform::Accessibility& ax,
                                                  const platform::ElementRef& element,
                                                  std::string_view attribute) {
  auto text = readAttributedText(ax, element, attribute);
  if (text && text->empty()) return std::nullopt;
  return text;
}

struct Separator {
  size_t characters;   // characters (grapheme clusters) before it
  std::string before;  // the text before it
};

// The first character of `text` that is exactly `separator`. Characters are
// extended grapheme clusters, so a "," that carries a combining mark is not a
// ",".
std::optional<Separator> firstCharacter(const icu::UnicodeString& text, char16_t separator) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return std::nullopt;
  breaks->setText(text);
  size_t characters = 0;
  for (int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE;
       start = end, end = breaks->next(), ++characters) {
    if (end - start == 1 && text.charAt(start) == separator) {
      Separator found{characters, {}};
      text.tempSubString(0, start).toUTF8String(found.before);
      return found;
    }
  }
  return std::nullopt;
}

bool isGroup(platform::Accessibility& ax, const platform::ElementRef& element) {
  return readText(ax, element, "AXRole") == "AXGroup";
}

void reportGroup(platform::Accessibility& ax, const platform::ElementRef& group,
                 EventWriter& events) {
  auto appName = sourceAppName(ax, group);
  auto body = nonEmptyAttributedText(ax, group, "AXAttributedDescription");
  emitBanner(events, appName, body);
}

}  // namespace

std::optional<std::string> descriptionPrefix(std::string_view description) {
  const auto text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(description.data(), static_cast<int32_t>(description.size())));
  // A "," anywhere wins over an earlier ":".
  auto separator = firstCharacter(text, u',');
  if (!separator) separator = firstCharacter(text, u':');
  if (!separator) return std::nullopt;
  if (separator->characters - 1 > kMaxPrefixLength - 1) return std::nullopt;  // 0 wraps round
  std::string prefix(trimSpacesAndTabs(separator->before));
  if (prefix.empty()) return std::nullopt;
  return prefix;
}

std::optional<std::string> sourceAppName(platform::Accessibility& ax,
                                         const platform::ElementRef& group) {
  // The first static text among the group's own children that says anything.
  std::optional<std::string> candidate;
  if (auto children = readElements(ax, group, "AXChildren")) {
    for (const auto& child : *children) {
      if (readText(ax, child, "AXRole") != "AXStaticText") continue;
      if (auto title = readText(ax, child, "AXTitle"); title && !title->empty()) {
        candidate = std::move(title);
        break;
      }
      if (auto value = readText(ax, child, "AXValue"); value && !value->empty()) {
        candidate = std::move(value);
        break;
      }
    }
  }

  // The description names the application before its first separator; the
  // static text only lends its letter case when the two agree.
  auto description = readText(ax, group, "AXDescription");
  if (!description || description->empty()) {
    description = nonEmptyAttributedText(ax, group, "AXAttributedDescription");
  }
  if (description) {
    if (auto prefix = descriptionPrefix(*description)) {
      if (candidate && equalIgnoringCase(*prefix, *candidate)) return candidate;
      return prefix;
    }
  }
  if (candidate) return candidate;

  if (auto title = readText(ax, group, "AXTitle"); title && !title->empty()) return title;
  return std::nullopt;
}

void emitBanner(EventWriter& events, const std::optional<std::string>& appName,
                const std::optional<std::string>& body) {
  if (appName && !appName->empty()) {
    events.emitNotification(*appName, body);
  } else if (body && !body->empty()) {
    events.emitNotificationBody(*body);
  }
}

void findGroups(platform::Accessibility& ax, const platform::NotificationSource& identity,
                const platform::ElementRef& element, EventWriter& events) {
  auto hash = [&identity](const platform::ElementRef& e) { return identity.elementHash(e); };
  auto same = [&identity](const platform::ElementRef& a, const platform::ElementRef& b) {
    return identity.sameElement(a, b);
  };
  std::unordered_set<platform::ElementRef, decltype(hash), decltype(same)> visited(16, hash, same);
  visited.insert(element);

  // An explicit stack in place of recursion: children are pushed in reverse,
  // so they come off in their own order, each before its own descendants.
  struct Pending {
    platform::ElementRef element;
    size_t depth;
  };
  std::vector<Pending> stack;
  auto pushChildren = [&](const platform::ElementRef& parent, size_t depth) {
    auto children = readElements(ax, parent, "AXChildren");
    if (!children) return;
    for (auto child = children->rbegin(); child != children->rend(); ++child) {
      stack.push_back({std::move(*child), depth});
    }
  };

  pushChildren(element, 1);
  while (!stack.empty()) {
    Pending next = std::move(stack.back());
    stack.pop_back();
    if (!next.element || !visited.insert(next.element).second) continue;
    if (isGroup(ax, next.element)) reportGroup(ax, next.element, events);
    if (next.depth < kMaxWalkDepth) pushChildren(next.element, next.depth + 1);
  }
}

}  // namespace orvane::banner_tap
