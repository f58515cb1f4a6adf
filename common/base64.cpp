/*
 * Encodes bytes as Base64 text and decodes it back strictly, using a 64-character alphabet and a
 * 256-entry reverse table built at compile time, where -1 marks bytes outside the alphabet.
 * Encoding sizes the output once, then writes four characters for each three bytes and pads the
 * tail with "="; base64Encode is the append form on an empty string. Decoding refuses a length
 * that is not a multiple of four and any character outside the alphabet, and accepts "=" only at
 * the end of the final group.
 */
#include "common/base64.h"

#include <array>

namespace orvane {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> makeReverse() {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr auto kReverse = makeReverse();

}  // namespace

void base64EncodeAppend(std::span<const uint8_t> bytes, std::string& out) {
  const size_t start = out.size();
  // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* dst = out.data() + start;
  const uint8_t* src = bytes.data();
  size_t left = bytes.size();
  for (; left >= 3; left -= 3, src += 3, dst += 4) {
    uint32_t v = (uint32_t{src[0]} << 16) | (uint32_t{src[1]} << 8) | src[2];
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = kAlphabet[(v >> 6) & 63];
    dst[3] = kAlphabet[v & 63];
  }
  // One byte 0x4D left gives v = 0x4D0000, slices 19 and 16, so "TQ==".
  if (left > 0) {
    uint32_t v = uint32_t{src[0]} << 16;
    if (left == 2) v |= uint32_t{src[1]} << 8;
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    dst[3] = '=';
  }
}

std::string base64Encode(std::span<const uint8_t> bytes) {
  std::string out;
  base64EncodeAppend(bytes, out);
  return out;
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    // Pad characters read as zero digits so the group still shifts into 24 bits. Pad 1 keeps two
    // bytes and pad 2 keeps one; a "=" anywhere else fails the reverse lookup.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int8_t d = k < 4 - pad ? kReverse[static_cast<uint8_t>(text[i + k])] : 0;
      if (d < 0) return std::nullopt;
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

}  // namespace orvane
