#include "cursor_jump.h"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <cmath>

namespace orvane::cursor_jump {

std::optional<double> parseCoordinate(const char* text) {
  switch (text[0]) {
    case '\0':
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return std::nullopt;
  }
  // The "C" locale object is built in and static; asking for it allocates nothing.
  const locale_t posix = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char* end = nullptr;
  errno = 0;
  const double value = strtod_l(text, &end, posix);
  freelocale(posix);
  if (end == text || *end != '\0') return std::nullopt;
  // Overflow is refused: "1e999" is not a place on any screen, and taking it
  // as infinity would hide a caller's mistake. Underflow reads as the nearest
  // representable value (a fraction of a point off at most). An explicit
  // "inf" was asked for and is kept.
  if (errno == ERANGE && std::isinf(value)) return std::nullopt;
  return value;
}

std::optional<Target> parseArguments(int argc, const char* const* argv) {
  if (argc != 3) return std::nullopt;
  auto x = parseCoordinate(argv[1]);
  if (!x) return std::nullopt;
  auto y = parseCoordinate(argv[2]);
  if (!y) return std::nullopt;
  return Target{*x, *y};
}

}  // namespace orvane::cursor_jump
