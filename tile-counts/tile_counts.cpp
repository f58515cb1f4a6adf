/*
 * Reads badge text from the Dock through accessibility. It finds the Dock's process in the
 * workspace and takes the first readable list among its application element's children. For each
 * dock-item tile whose lower-cased title matches a lower-cased requested name, it records the
 * status label, or "" when the label is not a badge. The result is a JSON object keyed by the
 * names as written. No names, no Dock, unreadable top-level children or a serialisation error each
 * give "{}".
 */
#include "tile_counts.h"

#include <map>
#include <nlohmann/json.hpp>

#include "common/accessibility_reads.h"
#include "common/unicode_text.h"

namespace orvane::tile_counts {
namespace {

constexpr std::string_view kDockBundleIdentifier = "com.apple.dock";
constexpr std::string_view kRejectedBadgePrefix = "com.apple.";
constexpr std::string_view kEmptyResult = "{}";

// The Dock's list of tiles: the children of its first "AXList" child whose
// children can be read.
std::optional<platform::ElementArray> findTileList(platform::Accessibility& ax,
                                                   const platform::ElementArray& topChildren) {
  for (const auto& child : topChildren) {
    // A missing role compares unequal to "AXList", so that child is skipped.
    if (readText(ax, child, "AXRole") != "AXList") continue;
    if (auto tiles = readElements(ax, child, "AXChildren")) return tiles;
  }
  return std::nullopt;
}

}  // namespace

pid_t dockPID(platform::Workspace& workspace) {
  for (const auto& app : workspace.runningApplications()) {
    if (app.bundleIdentifier == kDockBundleIdentifier) return app.processIdentifier;
  }
  return 0;
}

bool isValidBadge(const std::optional<std::string>& label) {
  return label && !label->empty() && !label->starts_with(kRejectedBadgePrefix);
}

std::string scanDockBadges(const std::vector<std::string>& appNames, platform::Workspace& workspace,
                           platform::Accessibility& ax) {
  if (appNames.empty()) return std::string(kEmptyResult);

  std::map<std::string, std::string> lowercaseToOriginal;
  // Names that are equal once lower-cased share one key, and the later name wins: "mail", "MAIL",
  // "Mail" leaves "Mail".
  for (const auto& name : appNames) lowercaseToOriginal[lowercased(name)] = name;

  const pid_t pid = dockPID(workspace);
  // A result of 0 means no running application had the Dock identifier.
  if (pid == 0) return std::string(kEmptyResult);
  const platform::ElementRef dockApp = ax.applicationElement(pid);
  auto topChildren = readElements(ax, dockApp, "AXChildren");
  if (!topChildren) return std::string(kEmptyResult);

  std::map<std::string, std::string> results;
  if (auto tiles = findTileList(ax, *topChildren)) {
    for (const auto& tile : *tiles) {
      if (readText(ax, tile, "AXRole") != "AXDockItem") continue;
      auto title = readText(ax, tile, "AXTitle");
      if (!title) continue;
      auto match = lowercaseToOriginal.find(lowercased(*title));
      if (match == lowercaseToOriginal.end()) continue;
      auto label = readText(ax, tile, "AXStatusLabel");
      // Assigning on every matching tile lets a later tile with the same lower-cased title
      // overwrite an earlier badge, even with an empty string.
      results[match->second] = isValidBadge(label) ? std::move(*label) : std::string();
    }
  }

  try {
    // Bytes that are not UTF-8 (names come from the command line) become
    // U+FFFD rather than failing the whole line.
    return nlohmann::json(results).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    // Reached only if serialisation still throws despite the replace handler; the line then falls
    // back to the empty object.
    return std::string(kEmptyResult);
  }
}

}  // namespace orvane::tile_counts
