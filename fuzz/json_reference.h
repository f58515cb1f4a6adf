// Reading a command line as a parsed tree, the plain way: the reference that
// the one-pass command readers are held to.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "common/json_guard.h"

namespace orvane::fuzz {

// The line as a tree, when it is text that the programs read at all (valid,
// no NUL, not nested too deep); nothing otherwise.
inline std::optional<nlohmann::json> parsedLine(std::string_view text) {
  IgnoredJsonEvents any;
  if (!scanJsonLine(text, any)) return std::nullopt;
  auto tree = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (tree.is_discarded()) std::abort();  // the scan and the parser disagree
  return tree;
}

}  // namespace orvane::fuzz
