#pragma once

#include <cstddef>
#include <string_view>

namespace orvane {

// How deep arrays and objects may nest in a command line. nlohmann::json
// copies and dumps recursively, so deeper text is refused before a value is
// ever built from it.
inline constexpr size_t kMaxJsonDepth = 512;

// True when the brackets of `text`, outside strings, nest deeper than `limit`.
// Malformed text is left for the parser to refuse.
bool jsonNestsDeeperThan(std::string_view text, size_t limit = kMaxJsonDepth);

}  // namespace orvane
