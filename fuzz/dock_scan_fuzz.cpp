// tile-counts' Dock scan over generated accessibility trees: always one JSON
// object, whose members are names asked for (as written), each with a badge
// text that is not a system identifier.
#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "accessibility_tree.h"
#include "fake/fake_workspace.h"
#include "tile_counts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane;
  FuzzedDataProvider input(data, size);
  std::vector<std::string> names;
  const size_t nameCount = input.ConsumeIntegralInRange<size_t>(0, 4);
  for (size_t i = 0; i < nameCount; ++i) names.push_back(input.ConsumeRandomLengthString(12));

  std::vector<std::string> words = {"AXList", "AXDockItem", "AXGroup", "com.apple.", "3", ""};
  words.insert(words.end(), names.begin(), names.end());
  fuzz::AccessibilityTree tree(input, words);
  tree.build(input.ConsumeIntegralInRange<size_t>(1, 32),
             {"AXRole", "AXChildren", "AXTitle", "AXStatusLabel"});

  fake::FakeWorkspace workspace;
  const pid_t dock = input.ConsumeIntegralInRange<pid_t>(1, 3);
  if (input.ConsumeBool()) workspace.launch({dock, "com.apple.dock", "Dock"});
  workspace.launch({7, "com.apple.mail", "Mail"});
  tree.ax.setApplication(dock, tree.nodes[0]);

  const std::string line = tile_counts::scanDockBadges(names, workspace, tree.ax);
  const auto result = nlohmann::json::parse(line, nullptr, false);
  if (!result.is_object()) std::abort();
  bool namesAreText = true;
  for (const auto& name : names) {
    try {
      (void)nlohmann::json(name).dump();
    } catch (const nlohmann::json::exception&) {
      namesAreText = false;  // written with U+FFFD in place of what is not UTF-8
    }
  }
  for (const auto& [name, badge] : result.items()) {
    if (!badge.is_string() || badge.get<std::string>().starts_with("com.apple.")) std::abort();
    if (namesAreText && std::find(names.begin(), names.end(), name) == names.end()) std::abort();
  }
  return 0;
}
