// Reading a command line as a parsed tree, the plain way: the reference that
// the one-pass command readers are held to.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "common/json_guard.h"

namespace orvane::fuzz {

// Accepts every event: only whether the line is valid JSON text.
class AnyEvents final : public nlohmann::json::json_sax_t {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

// The line as a tree, when it is text that the programs read at all (valid,
// no NUL, not nested too deep); nothing otherwise.
inline std::optional<nlohmann::json> parsedLine(std::string_view text) {
  AnyEvents any;
  if (!scanJsonLine(text, any)) return std::nullopt;
  auto tree = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (tree.is_discarded()) std::abort();  // the scan and the parser disagree
  return tree;
}

}  // namespace orvane::fuzz
