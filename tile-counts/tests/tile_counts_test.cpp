/*
 * Tests the badge scan against fake workspace and accessibility objects. DockFixture builds a Dock
 * application element whose children are a menu bar followed by the given tile lists, registers it
 * under the Dock's process, and parses the scan's output as JSON. The table test runs each case on
 * a fresh fixture holding a single list. The remaining tests cover which list is read, the ways
 * the scan ends in an empty object, how the Dock's process is chosen, and the badge rule.
 */
#include "tile_counts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake/fake_accessibility.h"
#include "fake/fake_workspace.h"

namespace orvane::tile_counts {
namespace {

using fake::FakeAccessibility;
using fake::text;
using platform::AttributedText;
using platform::AttributeValue;
using platform::ElementArray;

// Matches the first Dock-identified entry in the fixture workspace; dockPID must return this
// process rather than 99, which shares the identifier but comes later.
constexpr pid_t kDockPid = 77;

struct Tile {
  std::string title;
  AttributeValue label;  // nothing: no status label
  AttributeValue role = text("AXDockItem");
};

// The Dock: its application element's children are lists; a list is given as
// its tiles, or as nothing for a list whose children cannot be read.
struct DockFixture {
  FakeAccessibility ax;
  fake::FakeWorkspace workspace{{{10, "com.example.other", "Other"},
                                 {kDockPid, "com.apple.dock", "Dock"},
                                 {99, "com.apple.dock", "Second Dock"}}};

  platform::ElementRef tileElement(const Tile& tile) {
    FakeAccessibility::Attributes attributes{{"AXRole", tile.role}, {"AXTitle", text(tile.title)}};
    // A monostate label leaves AXStatusLabel unset, so the scan reads the label as missing rather
    // than empty.
    if (!std::holds_alternative<std::monostate>(tile.label))
      attributes["AXStatusLabel"] = tile.label;
    return ax.element(std::move(attributes));
  }

  void setLists(const std::vector<std::optional<std::vector<Tile>>>& lists,
                AttributeValue listRole = text("AXList")) {
    // The menu bar comes first, so the scan must pass over a child that does not have the list
    // role.
    ElementArray children{ax.element({{"AXRole", text("AXMenuBar")}})};
    for (const auto& list : lists) {
      FakeAccessibility::Attributes attributes{{"AXRole", listRole}};
      // nullopt leaves out AXChildren, which gives a list whose children cannot be read.
      if (list) {
        ElementArray tiles;
        for (const auto& tile : *list) tiles.push_back(tileElement(tile));
        attributes["AXChildren"] = tiles;
      }
      children.push_back(ax.element(std::move(attributes)));
    }
    ax.setApplication(kDockPid, ax.element({{"AXChildren", children}}));
  }

  nlohmann::json scan(const std::vector<std::string>& names) {
    // Parsing the output makes the comparison independent of key order and spacing.
    return nlohmann::json::parse(scanDockBadges(names, workspace, ax));
  }
};

struct ScanCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<Tile> tiles;
  nlohmann::json expected;
};

TEST(TileCounts, ScansTheTilesAsTheTableSays) {
  // In the case-differing row, the last spelling written owns the key; in the full-lowercase row,
  // "İ" lowers to "i" plus U+0307, which matches the title spelled that way.
  const ScanCase cases[] = {
      {"badge of a matched tile", {"Mail"}, {{"Mail", text("3")}}, {{"Mail", "3"}}},
      {"no names", {}, {{"Mail", text("3")}}, nlohmann::json::object()},
      {"names differing in case: the last one is the key",
       {"mail", "MAIL", "Mail"},
       {{"mail", text("1")}},
       {{"Mail", "1"}}},
      {"title matched ignoring case, key as written",
       {"safari"},
       {{"Safari", text("2")}},
       {{"safari", "2"}}},
      {"missing label", {"Mail"}, {{"Mail", {}}}, {{"Mail", ""}}},
      {"empty label", {"Mail"}, {{"Mail", text("")}}, {{"Mail", ""}}},
      {"system identifier label", {"Mail"}, {{"Mail", text("com.apple.badge")}}, {{"Mail", ""}}},
      {"prefix is case-sensitive",
       {"Mail"},
       {{"Mail", text("Com.apple.x")}},
       {{"Mail", "Com.apple.x"}}},
      {"label that is not plain text", {"Mail"}, {{"Mail", AttributedText{"4"}}}, {{"Mail", ""}}},
      {"later tile with the same title replaces the badge",
       {"Notes"},
       {{"Notes", text("5")}, {"NOTES", {}}},
       {{"Notes", ""}}},
      {"unmatched names are absent",
       {"Mail", "Music"},
       {{"Mail", text("1")}, {"Maps", text("2")}},
       {{"Mail", "1"}}},
      {"nothing matches", {"Xcode"}, {{"Mail", text("1")}}, nlohmann::json::object()},
      {"other roles are skipped",
       {"Mail", "Trash"},
       {{"Mail", text("1"), text("AXDockSeparator")}, {"Trash", text("2"), {}}},
       nlohmann::json::object()},
      {"full lowercase mapping on both sides",
       {"İstanbul", "ÉCOLE"},
       {{"i\u0307stanbul", text("7")}, {"École", text("8")}},
       {{"İstanbul", "7"}, {"ÉCOLE", "8"}}},
      {"badge text that needs escaping",
       {"Mail"},
       {{"Mail", text("\"9+\"\n\\")}},
       {{"Mail", "\"9+\"\n\\"}}},
  };
  for (const auto& c : cases) {
    DockFixture dock;
    // Braces around c.tiles make it the only list in the Dock.
    dock.setLists({c.tiles});
    EXPECT_EQ(dock.scan(c.args), c.expected) << c.name;
  }
}

TEST(TileCounts, ScansOnlyTheFirstListWithReadableChildren) {
  DockFixture dock;
  // The first list cannot be read and is skipped; the second is used, and the third is ignored
  // even though it would match Music.
  dock.setLists({std::nullopt, std::vector<Tile>{{"Mail", text("1")}},
                 std::vector<Tile>{{"Music", text("2")}}});
  EXPECT_EQ(dock.scan({"Mail", "Music"}), (nlohmann::json{{"Mail", "1"}}));
}

TEST(TileCounts, GivesAnEmptyObjectWhenTheDockCannotBeRead) {
  DockFixture noLists;
  // An empty set of lists leaves only the menu bar, so no child has the list role.
  noLists.setLists({}, text("AXList"));
  EXPECT_EQ(noLists.scan({"Mail"}), nlohmann::json::object()) << "no list at all";

  DockFixture unreadableLists;
  unreadableLists.setLists({std::nullopt, std::nullopt});
  EXPECT_EQ(unreadableLists.scan({"Mail"}), nlohmann::json::object()) << "no list with children";

  DockFixture wrongRole;
  wrongRole.setLists({std::vector<Tile>{{"Mail", text("1")}}}, text("AXGroup"));
  EXPECT_EQ(wrongRole.scan({"Mail"}), nlohmann::json::object()) << "no child with the list role";

  DockFixture noChildren;
  // AXChildren holds text rather than elements, so reading the top-level children fails.
  noChildren.ax.setApplication(kDockPid, noChildren.ax.element({{"AXChildren", text("x")}}));
  EXPECT_EQ(noChildren.scan({"Mail"}), nlohmann::json::object()) << "children of the wrong kind";

  DockFixture noDock;
  noDock.setLists({std::vector<Tile>{{"Mail", text("1")}}});
  // Both Dock-identified processes are ended, leaving no running application with the Dock
  // identifier.
  noDock.workspace.terminate(kDockPid);
  noDock.workspace.terminate(99);
  EXPECT_EQ(noDock.scan({"Mail"}), nlohmann::json::object()) << "Dock not running";
}

TEST(TileCounts, DockPidIsTheFirstMatchInWorkspaceOrder) {
  DockFixture dock;
  EXPECT_EQ(dockPID(dock.workspace), kDockPid);
  // Neither entry matches: one has no identifier, and the other differs only in case, which the
  // exact comparison rejects.
  fake::FakeWorkspace none{
      {{5, std::nullopt, "No identifier"}, {6, "com.apple.Dock", "Case differs"}}};
  EXPECT_EQ(dockPID(none), 0);
}

TEST(TileCounts, BadgeRule) {
  EXPECT_FALSE(isValidBadge(std::nullopt));
  EXPECT_FALSE(isValidBadge(""));
  // The prefix on its own is rejected, while the same text without the trailing dot counts as a
  // badge.
  EXPECT_FALSE(isValidBadge("com.apple."));
  EXPECT_TRUE(isValidBadge("com.apple"));
  EXPECT_TRUE(isValidBadge("1"));
}

}  // namespace
}  // namespace orvane::tile_counts
