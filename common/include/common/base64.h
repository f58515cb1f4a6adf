#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// RFC 4648 Base64: the standard alphabet, "=" padding, no line breaks.
std::string base64Encode(std::span<const uint8_t> bytes);

// Appends the encoding to `out`; lets a caller build a line around it without
// a second copy.
void base64EncodeAppend(std::span<const uint8_t> bytes, std::string& out);

// Strict decoding of the same form; nothing for any other text.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

}  // namespace orvane
