/*
 * Checks lowercasing, grapheme counting, trimming and case-insensitive comparison of UTF-8 text.
 */
#include "common/unicode_text.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Lowering uses no locale rules, and an ill-formed byte comes out as U+FFFD.
TEST(UnicodeText, LowercasedUsesTheFullMapping) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Mail", "mail"},
      {"ÉCOLE", "école"},
      {"İstanbul", "i\u0307stanbul"},  // one letter becomes two code points
      {"ΣΟΦΙΑ", "σοφια"},
      {"", ""},
      {"\xff", "\uFFFD"},
  };
  for (auto [text, lower] : cases) EXPECT_EQ(lowercased(text), lower) << text;
}

// Counts user-perceived characters, so a joined emoji sequence, a flag pair and CR LF each count
// as one.
TEST(UnicodeText, CountsGraphemeClusters) {
  const std::pair<std::string_view, size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"e\u0301", 1},                                     // e + combining acute
      {"\U0001F469\u200D\U0001F469\u200D\U0001F467", 1},  // family emoji
      {"\U0001F1EB\U0001F1F7", 1},                        // flag
      {"\r\n", 1},
  };
  for (auto [text, count] : cases) EXPECT_EQ(graphemeCount(text), count) << text;
}

// Only tabs and space-separator characters are removed, and only from the two ends.
TEST(UnicodeText, TrimsSpacesAndTabsOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  a b\t", "a b"},
      {"\t\u00A0x\u3000", "x"},  // no-break and ideographic spaces are space separators
      {"\nx\n", "\nx\n"},        // line breaks are not trimmed
      {" \t ", ""},
      {"", ""},
  };
  for (auto [text, trimmed] : cases) EXPECT_EQ(trimSpacesAndTabs(text), trimmed) << text;
}

TEST(UnicodeText, ComparesIgnoringCase) {
  EXPECT_TRUE(equalIgnoringCase("Messages", "mESSAGES"));
  // Full case folding turns ß into ss, so the two spellings match.
  EXPECT_TRUE(equalIgnoringCase("STRASSE", "straße"));
  // An extra trailing letter makes them differ.
  EXPECT_FALSE(equalIgnoringCase("Mail", "Mails"));
  EXPECT_FALSE(equalIgnoringCase("e\u0301", "é"));  // no normalisation
}

}  // namespace
}  // namespace orvane
