// settings-relay's command reader against a parsed tree of the same line: the
// same command, the same members, and "data" as the compact text of the same
// value, which reads back as itself.
#include <cstdlib>
#include <limits>
#include <string>

#include "json_reference.h"
#include "settings_relay.h"

namespace {

using nlohmann::json;
using orvane::settings_relay::AnyCodable;
using orvane::settings_relay::Command;

// An optional string member as the command rules read it: absent or null is
// nothing, a string is itself, anything else fails the command.
bool optionalString(const json& object, const char* name, std::optional<std::string>& out) {
  auto found = object.find(name);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

std::optional<Command> referenceCommand(const json& tree) {
  if (!tree.is_object()) return std::nullopt;
  auto cmd = tree.find("cmd");
  if (cmd == tree.end() || !cmd->is_string()) return std::nullopt;
  Command command{cmd->get<std::string>(), std::nullopt, std::nullopt, std::nullopt};
  if (!optionalString(tree, "version", command.version)) return std::nullopt;
  if (!optionalString(tree, "deviceName", command.deviceName)) return std::nullopt;
  if (auto data = tree.find("data"); data != tree.end() && !data->is_null()) {
    if (!data->is_object()) return std::nullopt;
    command.data = AnyCodable{};  // compared as a tree below
  }
  return command;
}

// Numbers beyond a signed 64-bit integer are doubles in AnyCodable.
json asAnyCodable(const json& value) {
  switch (value.type()) {
    case json::value_t::number_unsigned: {
      const auto u = value.get<uint64_t>();
      if (u > uint64_t(std::numeric_limits<int64_t>::max())) return json(double(u));
      return json(int64_t(u));
    }
    case json::value_t::object: {
      json out = json::object();
      for (const auto& [key, member] : value.items()) out[key] = asAnyCodable(member);
      return out;
    }
    case json::value_t::array: {
      json out = json::array();
      for (const auto& element : value) out.push_back(asAnyCodable(element));
      return out;
    }
    default:
      return value;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto command = orvane::settings_relay::decodeCommand(line);
  const auto tree = orvane::fuzz::parsedLine(line);
  if (!tree) {
    if (command) std::abort();  // a line that is not JSON text was taken
    return 0;
  }
  const auto expected = referenceCommand(*tree);
  if (command.has_value() != expected.has_value()) std::abort();
  if (!command) return 0;
  if (command->cmd != expected->cmd || command->version != expected->version ||
      command->deviceName != expected->deviceName ||
      command->data.has_value() != expected->data.has_value()) {
    std::abort();
  }
  if (command->data) {
    const std::string& text = command->data->value;
    if (!command->data->isObject()) std::abort();
    // The text is compact JSON of the same value, and reads back as itself.
    const auto reread = AnyCodable::decode(text);
    if (!reread || reread->value != text) std::abort();
    if (json::parse(text) != asAnyCodable((*tree)["data"])) std::abort();
  }
  return 0;
}
