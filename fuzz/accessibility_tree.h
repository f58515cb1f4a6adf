// Accessibility trees made from fuzz input, over the fake accessibility:
// elements whose attributes are texts, attributed texts, element arrays (any
// element, so cycles and shared children too) or values of other kinds, with
// texts taken from the words the walks look for and from the input itself.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <utility>
#include <vector>

#include "fake/fake_accessibility.h"

namespace orvane::fuzz {

class AccessibilityTree {
 public:
  AccessibilityTree(FuzzedDataProvider& input, std::vector<std::string> words)
      : input_(input), words_(std::move(words)) {}
  // Elements hold each other (cycles too): their attributes go first, or the
  // elements would never be freed.
  ~AccessibilityTree() {
    for (const auto& [element, attribute] : made_)
      fake::FakeAccessibility::set(element, attribute, platform::AttributeValue{});
  }
  AccessibilityTree(const AccessibilityTree&) = delete;
  AccessibilityTree& operator=(const AccessibilityTree&) = delete;

  // `count` elements, then their attributes, drawn from `attributes`.
  void build(size_t count, const std::vector<std::string>& attributes) {
    for (size_t i = 0; i < count; ++i) nodes.push_back(ax.element());
    for (auto& node : nodes) {
      const size_t set = input_.ConsumeIntegralInRange<size_t>(0, attributes.size());
      for (size_t i = 0; i < set; ++i) {
        const auto& name = attributes[input_.ConsumeIntegralInRange<size_t>(0, attributes.size() - 1)];
        setAttribute(node, name, value());
      }
    }
  }

  // A chain of `length` elements below `top`, each with `attribute` set to a
  // word; the last leads back to `top`.
  void chain(const platform::ElementRef& top, size_t length, const std::string& attribute,
             const std::string& word) {
    platform::ElementRef below = top;
    for (size_t i = 0; i < length; ++i) {
      auto next = ax.element();
      setAttribute(next, attribute, fake::text(word));
      appendChild(below, next);
      below = next;
    }
    if (length) appendChild(below, top);
  }

  std::string text() {
    if (!words_.empty() && input_.ConsumeBool()) {
      std::string word = words_[input_.ConsumeIntegralInRange<size_t>(0, words_.size() - 1)];
      if (input_.ConsumeBool()) word += input_.ConsumeRandomLengthString(16);
      return word;
    }
    return input_.ConsumeRandomLengthString(24);
  }

  fake::FakeAccessibility ax;
  std::vector<platform::ElementRef> nodes;

 private:
  platform::AttributeValue value() {
    switch (input_.ConsumeIntegralInRange(0, 5)) {
      case 0:
      case 1:
        return platform::Text{text()};
      case 2:
        return platform::AttributedText{text()};
      case 3: {
        platform::ElementArray children;
        const size_t count = input_.ConsumeIntegralInRange<size_t>(0, 6);
        for (size_t i = 0; i < count && !nodes.empty(); ++i)
          children.push_back(nodes[input_.ConsumeIntegralInRange<size_t>(0, nodes.size() - 1)]);
        return children;
      }
      case 4:
        return platform::Point{1, 2};
      default:
        return nodes[input_.ConsumeIntegralInRange<size_t>(0, nodes.size() - 1)];
    }
  }

  void appendChild(const platform::ElementRef& parent, const platform::ElementRef& child) {
    auto children = ax.copyAttributeValue(parent, "AXChildren");
    auto* array = std::get_if<platform::ElementArray>(&children);
    platform::ElementArray list = array ? *array : platform::ElementArray{};
    list.push_back(child);
    setAttribute(parent, "AXChildren", std::move(list));
  }

  void setAttribute(const platform::ElementRef& element, const std::string& name,
                    platform::AttributeValue value) {
    made_.emplace_back(element, name);
    fake::FakeAccessibility::set(element, name, std::move(value));
  }

  FuzzedDataProvider& input_;
  std::vector<std::string> words_;
  std::vector<std::pair<platform::ElementRef, std::string>> made_;
};

}  // namespace orvane::fuzz
