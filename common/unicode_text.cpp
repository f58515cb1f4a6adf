/*
 * Wraps ICU for UTF-8 text. Case mapping, case folding and grapheme breaking convert the text to
 * ICU's UTF-16 strings first. Trimming walks the UTF-8 bytes directly and returns a view into the
 * input.
 */
#include "common/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace orvane {
namespace {

// Ill-formed UTF-8 becomes U+FFFD here.
icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Space separators include U+0020, U+00A0 and U+3000; line feeds are controls and are kept.
bool isSpaceOrTab(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

}  // namespace

std::string lowercased(std::string_view text) {
  std::string out;
  fromUtf8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

size_t graphemeCount(std::string_view text) {
  icu::UnicodeString string = fromUtf8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without a break iterator, the count falls back to code points.
  if (U_FAILURE(status)) return static_cast<size_t>(string.countChar32());
  breaks->setText(string);
  size_t count = 0;
  // Each boundary after the start ends one cluster, so empty text gives 0.
  for (int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) ++count;
  return count;
}

std::string_view trimSpacesAndTabs(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // An ill-formed sequence yields a negative c and stops the trim there.
    if (c < 0 || !isSpaceOrTab(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !isSpaceOrTab(c)) break;
    end = previous;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return fromUtf8(a).caseCompare(fromUtf8(b), U_FOLD_CASE_DEFAULT) == 0;
}

}  // namespace orvane
