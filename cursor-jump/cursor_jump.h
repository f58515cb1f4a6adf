#pragma once

#include <optional>
#include <string_view>

namespace orvane::cursor_jump {

inline constexpr std::string_view kUsage = "Usage: cursor-jump <x> <y>\n";

// A coordinate argument: the whole text read as a double in the POSIX locale,
// whatever the user's locale. Empty text, leading white space, any character
// left over and a value too large for a double are rejected.
std::optional<double> parseCoordinate(const char* text);

struct Target {
  double x, y;
};

// Exactly two coordinates after the program name; nothing means a usage error.
std::optional<Target> parseArguments(int argc, const char* const* argv);

}  // namespace orvane::cursor_jump
