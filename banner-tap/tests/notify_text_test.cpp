#include "notify_text.h"

#include <gtest/gtest.h>

namespace orvane::banner_tap {
namespace {

struct MarkupCase {
  std::string name;
  std::string markup;
  std::string plain;
};

// CTest lists each case by its name.
void PrintTo(const MarkupCase& c, std::ostream* os) { *os << c.name; }

class PlainText : public testing::TestWithParam<MarkupCase> {};

TEST_P(PlainText, RemovesMarkupAndDecodesEntities) {
  EXPECT_EQ(plainTextFromMarkup(GetParam().markup), GetParam().plain);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, PlainText,
    testing::Values(
        MarkupCase{"PlainTextStays", "Hello, world", "Hello, world"},
        MarkupCase{"SimpleTags", "<b>bold</b> <i>it</i> <u>under</u> <B>up</B>",
                   "bold it under up"},
        MarkupCase{"LinkKeepsItsText", "see <a href=\"https://x.test/?a=1&amp;b=2\">this</a>",
                   "see this"},
        MarkupCase{"QuotedGreaterThanInsideATag", "<a href='x>y'>link</a>", "link"},
        MarkupCase{"ImageGoes", "before<img src=\"a.png\" alt=\"pic\"/>after", "beforeafter"},
        MarkupCase{"Entities", "&amp; &lt; &gt; &quot; &apos;", "& < > \" '"},
        MarkupCase{"NumericEntities", "&#65;&#x42;&#X43;&#233;&#x1F600;", "ABC\u00E9\U0001F600"},
        MarkupCase{"EscapedTagIsText", "&lt;b&gt;not bold&lt;/b&gt;", "<b>not bold</b>"},
        MarkupCase{"DoubleEscapedStaysOnceEscaped", "&amp;lt;", "&lt;"},
        MarkupCase{"UnknownEntitiesStay", "&nbsp; &copy &; &#; &#xZZ; &unknown;",
                   "&nbsp; &copy &; &#; &#xZZ; &unknown;"},
        MarkupCase{"CharactersTextCannotHoldStay", "&#0; &#xD800; &#x110000; &#99999999999;",
                   "&#0; &#xD800; &#x110000; &#99999999999;"},
        MarkupCase{"OtherTagsStay", "<span>x</span><br>", "<span>x</span><br>"},
        MarkupCase{"UnclosedTagsStay", "a < b and <b unclosed", "a < b and <b unclosed"},
        MarkupCase{"TagBrokenByAnotherStays", "<b <i>x</i>", "<b x"},
        MarkupCase{"LoneAmpersandAndBracket", "Tom & Jerry > Spike", "Tom & Jerry > Spike"},
        MarkupCase{"UnicodeIsUntouched", "\u00E9\u0301 \U0001F469\u200D\U0001F4BB \u202Eabc",
                   "\u00E9\u0301 \U0001F469\u200D\U0001F4BB \u202Eabc"}),
    [](const auto& info) { return info.param.name; });

struct BannerCase {
  std::string name;
  platform::PostedNotification posted;
  Banner banner;
};

// CTest lists each case by its name.
void PrintTo(const BannerCase& c, std::ostream* os) { *os << c.name; }

class BannerOf : public testing::TestWithParam<BannerCase> {};

TEST_P(BannerOf, BuildsNameAndBody) { EXPECT_EQ(bannerOf(GetParam().posted), GetParam().banner); }

INSTANTIATE_TEST_SUITE_P(
    Calls, BannerOf,
    testing::Values(
        BannerCase{"SummaryAndBody",
                   {"Mail", "New mail", "From <b>Ann</b>", {}},
                   {"Mail", "New mail\nFrom Ann"}},
        BannerCase{"SummaryOnly", {"Mail", "New mail", "", {}}, {"Mail", "New mail"}},
        BannerCase{
            "BodyThatIsOnlyMarkupCountsAsEmpty", {"Mail", "New", "<b></b>", {}}, {"Mail", "New"}},
        BannerCase{"BodyWithoutSummary", {"Mail", "", "text", {}}, {"Mail", "text"}},
        BannerCase{"DesktopEntryWhenTheNameIsEmpty",
                   {"", "Hi", "", "org.example.Chat"},
                   {"org.example.Chat", "Hi"}},
        BannerCase{
            "NameWinsOverDesktopEntry", {"Chat", "Hi", "", "org.example.Chat"}, {"Chat", "Hi"}},
        BannerCase{"EmptyDesktopEntryIsNoName", {"", "Hi", "", ""}, {std::nullopt, "Hi"}},
        BannerCase{"SummaryKeepsItsAngleBrackets",
                   {"", "<b>a</b> &amp;", "", {}},
                   {std::nullopt, "<b>a</b> &amp;"}},
        BannerCase{"Nothing", {"", "", "", {}}, {std::nullopt, std::nullopt}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvane::banner_tap
