#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

// Unicode operations on UTF-8 text. Invalid bytes read as U+FFFD.

// The full lowercase mapping, independent of locale ("İ" becomes "i̇", "ΑΣ"
// becomes "ασ" as the mapping has it).
std::string lowercased(std::string_view text);

// The number of extended grapheme clusters: what a person counts as characters.
size_t graphemeCount(std::string_view text);

// Removes spaces (every space separator) and tabs from both ends.
std::string_view trimSpacesAndTabs(std::string_view text);

// Equal when compared with full case folding ("STRASSE" and "straße").
bool equalIgnoringCase(std::string_view a, std::string_view b);

}  // namespace orvane
