// cursor-jump's arguments: any bytes as the argument vector (split at NUL
// bytes), in a locale whose decimal separator is not ".". Whatever the text,
// a number that std::from_chars reads whole must give the same value.
#include <clocale>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cursor_jump.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Any of these that the machine has; the reading must not depend on it.
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) {
    if (std::setlocale(LC_ALL, name)) break;
  }
  return 0;
}

namespace {

using orvane::cursor_jump::parseCoordinate;

void checkCoordinate(const std::string& text) {
  const auto value = parseCoordinate(text.c_str());
  double expected = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, expected);
  if (error == std::errc() && stop == end && !text.empty()) {
    // Text that from_chars reads whole is a number in every reading.
    if (!value) std::abort();
    if (std::isnan(expected) ? !std::isnan(*value)
                             : std::memcmp(&expected, &*value, sizeof expected) != 0) {
      std::abort();
    }
  }
  if (value && (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments{"cursor-jump"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(std::move(current));
      current.clear();
    } else {
      current += char(data[i]);
    }
  }
  arguments.push_back(std::move(current));
  std::vector<const char*> argv;
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  for (size_t i = 1; i < arguments.size(); ++i) checkCoordinate(arguments[i]);
  const auto target = orvane::cursor_jump::parseArguments(int(arguments.size()), argv.data());
  if (target.has_value() != (arguments.size() == 3 && parseCoordinate(argv[1]) &&
                             parseCoordinate(argv[2]))) {
    std::abort();
  }
  return 0;
}
