// banner-tap's walk over generated accessibility trees, cycles, shared
// children and chains past the depth limit included: it ends, reports each
// group at most once, and every line it writes is a banner event.
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

#include "accessibility_tree.h"
#include "banner_walk.h"
#include "fake/fake_notification_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane;
  FuzzedDataProvider input(data, size);
  fuzz::AccessibilityTree tree(
      input, {"AXGroup", "AXStaticText", "AXButton", "Mail", "Mail, ", "Messages: ", ",", ":",
              " , ", "e\xcc\x81,", "com.apple.", "\xff\xfe"});
  tree.build(input.ConsumeIntegralInRange<size_t>(1, 40),
             {"AXRole", "AXChildren", "AXTitle", "AXValue", "AXDescription",
              "AXAttributedDescription"});
  // Sometimes a chain of groups far deeper than the walk goes.
  if (input.ConsumeBool()) {
    tree.chain(tree.nodes[0], input.ConsumeIntegralInRange<size_t>(0, 600), "AXRole", "AXGroup");
  }
  size_t groups = 0;
  std::set<const void*> seen;
  for (const auto& node : tree.nodes) {
    if (seen.insert(node.get()).second &&
        tree.ax.copyAttributeValue(node, "AXRole") ==
            platform::AttributeValue{platform::Text{"AXGroup"}}) {
      ++groups;
    }
  }

  std::vector<std::string> lines;
  banner_tap::EventWriter events([&](std::string_view line) { lines.emplace_back(line); });
  fake::FakeNotificationSource identity;
  banner_tap::findGroups(tree.ax, identity, tree.nodes[0], events);

  // Chain elements are groups too; each reaches the walk at most once.
  if (lines.size() > groups + banner_tap::kMaxWalkDepth) std::abort();
  for (const auto& line : lines) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_object()) std::abort();
    const auto kind = event.value("event", std::string());
    if (kind == "notification") {
      if (event.value("appName", std::string()).empty()) std::abort();
    } else if (kind == "notification_body") {
      if (event.value("body", std::string()).empty()) std::abort();
    } else {
      std::abort();
    }
  }
  // The prefix of any description alone: never empty.
  if (auto prefix = banner_tap::descriptionPrefix(tree.text()); prefix && prefix->empty()) {
    std::abort();
  }
  return 0;
}
