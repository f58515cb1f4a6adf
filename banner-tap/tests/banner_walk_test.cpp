#include "banner_walk.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake/fake_accessibility.h"
#include "fake/fake_notification_source.h"

namespace orvane::banner_tap {
namespace {

using nlohmann::json;
using platform::ElementArray;
using platform::ElementRef;
using Attributes = fake::FakeAccessibility::Attributes;

// One tree for the whole file; elements live as long as the fake.
fake::FakeAccessibility& ax() {
  static fake::FakeAccessibility instance;
  return instance;
}
platform::AttributeValue text(std::string s) { return platform::Text{std::move(s)}; }
platform::AttributeValue attributed(std::string s) {
  return platform::AttributedText{std::move(s)};
}

ElementRef node(Attributes attributes, ElementArray children = {}) {
  if (!children.empty()) attributes["AXChildren"] = std::move(children);
  return ax().element(std::move(attributes));
}
ElementRef group(Attributes attributes, ElementArray children = {}) {
  attributes["AXRole"] = text("AXGroup");
  return node(std::move(attributes), std::move(children));
}
ElementRef staticText(std::optional<std::string> title, std::optional<std::string> value = {}) {
  Attributes attributes{{"AXRole", text("AXStaticText")}};
  if (title) attributes["AXTitle"] = text(*title);
  if (value) attributes["AXValue"] = text(*value);
  return node(std::move(attributes));
}
ElementRef described(const std::string& description, ElementArray children = {}) {
  return group({{"AXDescription", text(description)}}, std::move(children));
}
std::string repeated(size_t n, const std::string& piece = "a") {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += piece;
  return s;
}

struct NameCase {
  std::string name;
  ElementRef group;
  std::optional<std::string> appName;
};

// CTest lists each case by its name.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class SourceAppName : public testing::TestWithParam<NameCase> {};

TEST_P(SourceAppName, FindsTheApplicationName) {
  EXPECT_EQ(sourceAppName(ax(), GetParam().group), GetParam().appName);
}

INSTANTIATE_TEST_SUITE_P(
    Groups, SourceAppName,
    testing::Values(
        NameCase{"PrefixBeforeComma", described("Mail, New message from Ann"), "Mail"},
        NameCase{"CommaAfter49Characters", described(repeated(49) + ", x"), repeated(49)},
        NameCase{"CommaAfter50CharactersFallsBackToTheCandidateNotTheColon",
                 described("ab: " + repeated(46) + ", x", {staticText("Cand")}), "Cand"},
        NameCase{"CommaAfter50CharactersWithoutCandidateGivesTheTitle",
                 group({{"AXDescription", text(repeated(50) + ", x")}, {"AXTitle", text("T")}}),
                 "T"},
        NameCase{"CommaAtTheStartIsRejected",
                 group({{"AXDescription", text(", Mail")}, {"AXTitle", text("T")}}), "T"},
        NameCase{"CommaWinsOverAnEarlierColon", described("Ab: cd, ef"), "Ab: cd"},
        NameCase{"ColonWhenThereIsNoComma", described("Calendar: Meeting at 10"), "Calendar"},
        NameCase{"NoSeparatorUsesTheCandidate", described("Just words", {staticText("Notes")}),
                 "Notes"},
        NameCase{"SpacesOnlyPrefixIsRejected",
                 group({{"AXDescription", text(" \t , body")}, {"AXTitle", text("T")}}), "T"},
        NameCase{"SpacesAndTabsAreTrimmed", described(" \tMail \t, x"), "Mail"},
        NameCase{"NoBreakSpaceIsTrimmedLineBreakIsNot", described("\xC2\xA0\nMail\xC2\xA0, x"),
                 "\nMail"},
        NameCase{"CandidateLendsItsLetterCase", described("mail, x", {staticText("MAIL")}), "MAIL"},
        NameCase{"CaseFoldingIsFull", described("straße, x", {staticText("STRASSE")}), "STRASSE"},
        NameCase{"OtherwiseThePrefixWins", described("Mail, x", {staticText("Mail app")}), "Mail"},
        NameCase{"ValueWhenTheTitleIsEmpty", described("x", {staticText("", "Slack")}), "Slack"},
        NameCase{"FirstStaticTextThatSaysSomething",
                 described("x", {node({{"AXRole", text("AXImage")}, {"AXTitle", text("Img")}}),
                                 staticText(""), staticText("Second"), staticText("Third")}),
                 "Second"},
        NameCase{"AttributedDescriptionWhenTheDescriptionIsEmpty",
                 group({{"AXDescription", text("")},
                        {"AXAttributedDescription", attributed("Slack, hi")}}),
                 "Slack"},
        NameCase{"MistypedDescriptionCountsAsAbsent",
                 group({{"AXDescription", attributed("Mail, x")}, {"AXTitle", text("T")}}), "T"},
        NameCase{"TitleIsTheLastResort", group({{"AXTitle", text("Reminders")}}), "Reminders"},
        NameCase{"NothingGivesNoName", group({{"AXTitle", text("")}}), std::nullopt},
        // Characters are grapheme clusters: each of these counts as one.
        NameCase{"EmojiWithModifierIsOneCharacter",
                 described(repeated(48) + "\U0001F44D\U0001F3FD, x"),
                 repeated(48) + "\U0001F44D\U0001F3FD"},
        NameCase{"CombiningMarkIsPartOfItsCharacter", described(repeated(48) + "e\u0301, x"),
                 repeated(48) + "e\u0301"},
        NameCase{"FamilyEmojiIsOneCharacterTooMany",
                 group({{"AXDescription",
                         text(repeated(49) + "\U0001F468\u200D\U0001F469\u200D\U0001F467, x")},
                        {"AXTitle", text("T")}}),
                 "T"},
        NameCase{"CommaCarryingACombiningMarkIsNoComma", described("Mail,\u0301 x: y"),
                 "Mail,\u0301 x"}),
    [](const auto& info) { return info.param.name; });

std::vector<json> walk(const ElementRef& root) {
  std::vector<json> lines;
  EventWriter events([&](std::string_view line) { lines.push_back(json::parse(line)); });
  fake::FakeNotificationSource identity;
  findGroups(ax(), identity, root, events);
  return lines;
}
json notification(const std::string& appName, std::optional<std::string> body = {}) {
  json line{{"event", "notification"}, {"appName", appName}};
  if (body) line["body"] = *body;
  return line;
}
json bodyOnly(const std::string& body) { return {{"event", "notification_body"}, {"body", body}}; }

struct WalkCase {
  std::string name;
  ElementRef root;
  std::vector<json> lines;
};

// CTest lists each case by its name.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class FindGroups : public testing::TestWithParam<WalkCase> {};

TEST_P(FindGroups, WritesOneLinePerBannerGroup) {
  EXPECT_EQ(walk(GetParam().root), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, FindGroups,
    testing::Values(
        WalkCase{"NoChildren", node({}), {}},
        WalkCase{"ChildrenOfTheWrongKind", node({{"AXChildren", text("x")}}), {}},
        WalkCase{"TheCreatedElementItselfIsNotReported", described("Mail, x"), {}},
        WalkCase{"NameAndBody",
                 node({}, {group({{"AXDescription", text("Mail, New")},
                                  {"AXAttributedDescription", attributed("Mail, New message")}})}),
                 {notification("Mail", "Mail, New message")}},
        WalkCase{"EmptyAttributedDescriptionGivesNoBody",
                 node({}, {group({{"AXTitle", text("Mail")},
                                  {"AXAttributedDescription", attributed("")}})}),
                 {notification("Mail")}},
        WalkCase{"BodyWithoutName",
                 node({}, {group({{"AXAttributedDescription", attributed("no separator")}})}),
                 {bodyOnly("no separator")}},
        WalkCase{"NeitherNameNorBody", node({}, {group({})}), {}},
        WalkCase{"RoleMustBeExactlyGroup",
                 node({}, {node({{"AXRole", text("axgroup")}, {"AXTitle", text("Mail")}})}),
                 {}},
        WalkCase{"NestedGroupsInPreOrder",
                 node({}, {node({}, {group({{"AXTitle", text("Outer")}},
                                           {group({{"AXTitle", text("Inner")}})})}),
                           group({{"AXTitle", text("Next")}})}),
                 {notification("Outer"), notification("Inner"), notification("Next")}}),
    [](const auto& info) { return info.param.name; });

TEST(FindGroupsOnce, TheSameBannerReportedTwiceIsWrittenTwice) {
  auto banner = group({{"AXTitle", text("Mail")}});
  auto inner = node({}, {banner});
  auto outer = node({}, {inner});
  auto lines = walk(outer);
  auto again = walk(inner);
  lines.insert(lines.end(), again.begin(), again.end());
  EXPECT_EQ(lines, (std::vector<json>{notification("Mail"), notification("Mail")}));
}

// A chain of containers `depth` deep below the root, with a banner group as
// the last element.
ElementRef chain(size_t depth, const ElementRef& bottom) {
  ElementRef below = bottom;
  for (size_t level = 1; level < depth; ++level) below = node({}, {below});
  return node({}, {below});
}

TEST(FindGroupsMisbehavingTrees, DescendsTo256LevelsAndNoFurther) {
  EXPECT_EQ(walk(chain(256, group({{"AXTitle", text("Deep")}}))),
            std::vector<json>{notification("Deep")});
  EXPECT_EQ(walk(chain(257, group({{"AXTitle", text("Deeper")}}))), std::vector<json>{});
  // Much deeper: the walk stops all the same.
  EXPECT_EQ(walk(chain(3000, group({{"AXTitle", text("Bottom")}}))), std::vector<json>{});
}

TEST(FindGroupsMisbehavingTrees, CyclesEndAndEachElementIsReportedOnce) {
  auto banner = group({{"AXTitle", text("Mail")}});
  auto a = node({});
  auto b = node({}, {a, banner});
  fake::FakeAccessibility::set(a, "AXChildren", ElementArray{b, b, a});
  EXPECT_EQ(walk(a), std::vector<json>{notification("Mail")});

  // A group that lists itself, twice over: without the guard the walk
  // doubles at every level.
  auto looping = group({{"AXTitle", text("Loop")}});
  fake::FakeAccessibility::set(looping, "AXChildren", ElementArray{looping, looping});
  EXPECT_EQ(walk(node({}, {looping})), std::vector<json>{notification("Loop")});

  // The cycles own themselves; break them so that the elements are freed.
  fake::FakeAccessibility::set(a, "AXChildren", ElementArray{});
  fake::FakeAccessibility::set(looping, "AXChildren", ElementArray{});
}

TEST(FindGroupsMisbehavingTrees, AGroupUnderTwoParentsIsReportedOnce) {
  auto shared = group({{"AXTitle", text("Shared")}});
  EXPECT_EQ(walk(node({}, {node({}, {shared}), node({}, {shared})})),
            std::vector<json>{notification("Shared")});
}

}  // namespace
}  // namespace orvane::banner_tap
