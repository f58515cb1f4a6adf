// pixel-probe's command reader against a parsed tree of the same line: an
// object whose members are all strings, with a "cmd".
#include <cstdlib>

#include "json_reference.h"
#include "pixel_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane::pixel_probe;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto command = decodeCommand({line, false});
  std::optional<std::string> expected;
  if (const auto tree = orvane::fuzz::parsedLine(line); tree && tree->is_object()) {
    bool allStrings = true;
    for (const auto& [key, value] : tree->items()) allStrings = allStrings && value.is_string();
    if (allStrings && tree->contains("cmd")) expected = (*tree)["cmd"].get<std::string>();
  }
  if (command != expected) std::abort();
  return 0;
}
