#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace orvane {

// How deep arrays and objects may nest in a command line. nlohmann::json
// copies and dumps recursively, so deeper text is refused before a value is
// ever built from it.
inline constexpr size_t kMaxJsonDepth = 512;

// True when the brackets of `text`, outside strings, nest deeper than `limit`.
// Malformed text is left for the parser to refuse.
bool jsonNestsDeeperThan(std::string_view text, size_t limit = kMaxJsonDepth);

// Parses one line of JSON text. A failure (malformed text, invalid UTF-8,
// nesting beyond kMaxJsonDepth, a NUL byte anywhere) gives a discarded value
// (is_discarded()). The parser takes NUL for the end of the text; JSON never
// allows one, so it is refused first.
nlohmann::json parseJsonLine(std::string_view text);

}  // namespace orvane
