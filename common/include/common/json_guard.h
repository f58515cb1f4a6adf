#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orvane {

// How deep arrays and objects may nest in a line. nlohmann::json copies and
// dumps recursively, so deeper text is refused before a value is built.
inline constexpr size_t kMaxJsonDepth = 512;

// Reads one line of JSON text in a single pass that builds nothing, handing
// every value to `events` as it is read (nlohmann's SAX interface). False for
// malformed text, invalid UTF-8, a NUL byte anywhere (the parser would take NUL
// for the end of the text), more than one value, nesting deeper than
// kMaxJsonDepth, or when `events` declines an event. The pass itself needs a
// bit per open array or object and a copy of the token being read, so any
// valid line can be checked, however many values it holds.
bool scanJsonLine(std::string_view text, nlohmann::json::json_sax_t& events);

// Takes every event and keeps nothing: scanJsonLine() with it only checks that
// a line is text the programs read at all. A base for handlers that want a few
// of the events.
class IgnoredJsonEvents : public nlohmann::json::json_sax_t {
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

// Appends compact JSON text (no spaces) to a string, piece by piece, in the
// order given: what nlohmann::json::dump() would write for the same values,
// but with members in the order they came and without building a tree.
// Strings must be valid UTF-8 (as the parser hands them over).
class JsonTextWriter {
 public:
  explicit JsonTextWriter(std::string& out) : out_(out), start_(out.size()) {}

  void null() { append("null"); }
  void boolean(bool value) { append(value ? "true" : "false"); }
  void integer(int64_t value);
  void unsignedInteger(uint64_t value);
  void floating(double value);
  void string(std::string_view value);
  void key(std::string_view name);
  void startObject() { append("{"); }
  void endObject() { out_ += '}'; }
  void startArray() { append("["); }
  void endArray() { out_ += ']'; }

 private:
  // A comma between siblings: after a complete value, never right after an
  // opening bracket or a key.
  void separate() {
    if (out_.size() > start_) {
      const char last = out_.back();
      if (last != '[' && last != '{' && last != ':') out_ += ',';
    }
  }
  void append(std::string_view text) {
    separate();
    out_ += text;
  }
  void appendString(std::string_view value);

  std::string& out_;
  size_t start_;
};

}  // namespace orvane
