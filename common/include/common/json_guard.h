#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace orvane {

// How deep arrays and objects may nest in a line. nlohmann::json copies and
// dumps recursively, so deeper text is refused before a value is built.
inline constexpr size_t kMaxJsonDepth = 512;

// Parses one line of JSON text into a value, or gives a discarded value
// (is_discarded()) for malformed text, invalid UTF-8 and a NUL byte anywhere
// (the parser would take NUL for the end of the text). Text is also refused
// when its value would need far more memory than the text itself: nesting
// deeper than kMaxJsonDepth, or so many small values (a value in memory takes
// several times the two or three bytes "0," takes in text) that the tree
// would outgrow a few times the line's size.
nlohmann::json parseJsonLine(std::string_view text);

}  // namespace orvane
