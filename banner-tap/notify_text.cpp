#include "notify_text.h"

#include <array>
#include <cstdint>

namespace orvane::banner_tap {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of the tag of simple markup that starts at text[0] ("<"), or 0
// when no such tag starts there.
size_t markupTagLength(std::string_view text) {
  size_t at = 1;
  if (at < text.size() && text[at] == '/') ++at;
  const size_t nameStart = at;
  while (at < text.size() && isAsciiLetter(text[at])) ++at;
  std::string name;
  for (size_t i = nameStart; i < at; ++i) name += lower(text[i]);
  static constexpr std::array<std::string_view, 5> kTags = {"b", "i", "u", "a", "img"};
  bool known = false;
  for (auto tag : kTags) known = known || name == tag;
  if (!known || at >= text.size()) return 0;
  // After the name: the end of the tag, or attributes (whose quoted values
  // may hold a ">").
  if (text[at] != '>' && text[at] != '/' && !isSpace(text[at])) return 0;
  char quote = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return at + 1;
    } else if (c == '<') {
      return 0;  // not a tag after all: "<b <i>"
    }
  }
  return 0;
}

void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes the entity at text[0] ("&") into `out`; returns its length, or 0
// when no known entity starts there.
size_t decodeEntity(std::string_view text, std::string& out) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kNamed = {
      {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
  for (auto [name, c] : kNamed) {
    if (text.starts_with(name)) {
      out += c;
      return name.size();
    }
  }
  if (!text.starts_with("&#")) return 0;
  size_t at = 2;
  const bool hex = at < text.size() && (text[at] == 'x' || text[at] == 'X');
  if (hex) ++at;
  const size_t digitsStart = at;
  uint32_t value = 0;
  for (; at < text.size() && at - digitsStart < 8; ++at) {
    const char c = text[at];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (hex && lower(c) >= 'a' && lower(c) <= 'f') {
      digit = static_cast<uint32_t>(lower(c) - 'a' + 10);
    } else {
      break;
    }
    value = value * (hex ? 16 : 10) + digit;
  }
  if (at == digitsStart || at >= text.size() || text[at] != ';') return 0;
  // Only characters that text may hold: no NUL, no surrogate halves.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  appendUtf8(out, value);
  return at + 1;
}

}  // namespace

std::string plainTextFromMarkup(std::string_view markup) {
  // Tags go first, so that "&lt;b&gt;" stays the text "<b>".
  std::string text;
  text.reserve(markup.size());
  for (size_t at = 0; at < markup.size();) {
    if (markup[at] == '<') {
      if (size_t length = markupTagLength(markup.substr(at))) {
        at += length;
        continue;
      }
    }
    text += markup[at++];
  }

  std::string plain;
  plain.reserve(text.size());
  std::string_view rest = text;
  for (size_t at = 0; at < rest.size();) {
    if (rest[at] == '&') {
      if (size_t length = decodeEntity(rest.substr(at), plain)) {
        at += length;
        continue;
      }
    }
    plain += rest[at++];
  }
  return plain;
}

Banner bannerOf(const platform::PostedNotification& notification) {
  Banner banner;
  if (!notification.appName.empty()) {
    banner.appName = notification.appName;
  } else if (notification.desktopEntry && !notification.desktopEntry->empty()) {
    banner.appName = notification.desktopEntry;
  }
  std::string body = plainTextFromMarkup(notification.body);
  std::string text = notification.summary;
  if (!body.empty()) {
    if (!text.empty()) text += '\n';
    text += body;
  }
  if (!text.empty()) banner.body = std::move(text);
  return banner;
}

}  // namespace orvane::banner_tap
