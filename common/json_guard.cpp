/*
 * Checks a line of JSON with nlohmann's SAX parser through a wrapper that forwards every event to
 * the caller's handler while counting open arrays and objects, and writes compact JSON text by
 * hand. scanJsonLine refuses NUL bytes before parsing; a parse error, excess depth or a declining
 * handler makes it false. Each JsonTextWriter method calls separate() before its text, so commas
 * follow from the last character written rather than from kept state, and key() adds the colon
 * itself.
 */
#include "common/json_guard.h"

#include <charconv>

namespace orvane {
namespace {

using nlohmann::json;

// Passes every event on to `inner`, refusing nesting beyond kMaxJsonDepth.
class DepthGuard final : public json::json_sax_t {
 public:
  explicit DepthGuard(json::json_sax_t& inner) : inner_(inner) {}

  bool null() override { return inner_.null(); }
  bool boolean(bool value) override { return inner_.boolean(value); }
  bool number_integer(number_integer_t value) override { return inner_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) override { return inner_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) override {
    return inner_.number_float(value, text);
  }
  bool string(string_t& value) override { return inner_.string(value); }
  bool binary(binary_t& value) override { return inner_.binary(value); }
  bool start_object(std::size_t size) override { return open() && inner_.start_object(size); }
  bool key(string_t& name) override { return inner_.key(name); }
  bool end_object() override { return close() && inner_.end_object(); }
  bool start_array(std::size_t size) override { return open() && inner_.start_array(size); }
  bool end_array() override { return close() && inner_.end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Depth counts before the inner handler sees the opening, so nesting level 513 fails without
  // being forwarded. close() cannot fail because the parser calls it only for a matching open.
  bool open() { return ++depth_ <= kMaxJsonDepth; }
  bool close() {
    --depth_;
    return true;
  }

  json::json_sax_t& inner_;
  size_t depth_ = 0;
};

}  // namespace

bool scanJsonLine(std::string_view text, json::json_sax_t& events) {
  if (text.find('\0') != std::string_view::npos) return false;
  DepthGuard guard(events);
  // parse_error declines, so malformed text yields false instead of an exception.
  return json::sax_parse(text, &guard);
}

void JsonTextWriter::integer(int64_t value) {
  separate();
  // 24 characters hold the longest 64-bit value, "-9223372036854775808" at 20.
  char digits[24];
  out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void JsonTextWriter::unsignedInteger(uint64_t value) {
  separate();
  char digits[24];
  out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void JsonTextWriter::floating(double value) {
  // nlohmann's own shortest round-trip form ("1.0", "1e+300"; null when not
  // finite), so the text is what a dump of the same value gives.
  append(json(value).dump());
}

void JsonTextWriter::string(std::string_view value) {
  separate();
  appendString(value);
}

void JsonTextWriter::key(std::string_view name) {
  separate();
  appendString(name);
  out_ += ':';
}

void JsonTextWriter::appendString(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  size_t plain = 0;  // start of the run not yet copied
  for (size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    // Bytes from 0x80 up, the UTF-8 sequences, are copied unchanged; only control bytes, the quote
    // and the backslash break the plain run.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // The plain run before this byte goes out before its escape, keeping the order.
    out_.append(value.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 0xf];
    }
  }
  out_.append(value.data() + plain, value.size() - plain);
  out_ += '"';
}

}  // namespace orvane
