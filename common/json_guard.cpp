#include "common/json_guard.h"

namespace orvane {
namespace {

using nlohmann::json;

// A first pass that builds nothing: checks the text and counts its values.
class Survey final : public json::json_sax_t {
 public:
  explicit Survey(size_t maxValues) : maxValues_(maxValues) {}

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool value() { return ++values_ <= maxValues_; }
  bool open() { return ++depth_ <= kMaxJsonDepth && value(); }
  bool close() {
    --depth_;
    return true;
  }

  size_t maxValues_;
  size_t values_ = 0;
  size_t depth_ = 0;
};

}  // namespace

json parseJsonLine(std::string_view text) {
  const json discarded(json::value_t::discarded);
  if (text.find('\0') != std::string_view::npos) return discarded;
  // A value costs some 16 to 50 bytes in the tree: one value for every 8
  // bytes of text keeps the tree within a few times the line.
  Survey survey(text.size() / 8 + 4096);
  if (!json::sax_parse(text, &survey)) return discarded;
  return json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace orvane
