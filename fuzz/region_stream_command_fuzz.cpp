// region-stream's command reader against a parsed tree of the same line: the
// same command word and the same start parameters.
#include <cstdlib>

#include "json_reference.h"
#include "region_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane::region_stream;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto command = decodeCommand({line, false});
  const auto tree = orvane::fuzz::parsedLine(line);
  bool expected = false;
  if (tree && tree->is_object()) {
    auto cmd = tree->find("cmd");
    expected = cmd != tree->end() && cmd->is_string();
  }
  if (command.has_value() != expected) std::abort();
  if (!command) return 0;
  if (command->word != (*tree)["cmd"].get<std::string>()) std::abort();
  if (decodeStartParameters(command->object) != decodeStartParameters(*tree)) std::abort();
  return 0;
}
