#include "settings_relay.h"

#include <limits>

#include "common/json_guard.h"

namespace orvane::settings_relay {
namespace {

using nlohmann::json;

json errorMessage(std::string text) { return json{{"error", std::move(text)}}; }

json storeUnavailable(const platform::StoreFailure& failure) {
  return errorMessage("store unavailable: " + failure.reason);
}

}  // namespace

std::optional<AnyCodable> AnyCodable::decode(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean:
    case json::value_t::number_integer:
    case json::value_t::number_float:
    case json::value_t::string:
    case json::value_t::null:
      return AnyCodable{value};
    case json::value_t::number_unsigned: {
      // Read as a signed 64-bit integer first, as a double when it does not fit.
      const auto u = value.get<uint64_t>();
      if (u <= uint64_t(std::numeric_limits<int64_t>::max())) return AnyCodable{json(int64_t(u))};
      return AnyCodable{json(double(u))};
    }
    case json::value_t::array: {
      json array = json::array();
      for (const auto& element : value) {
        auto decoded = decode(element);
        if (!decoded) return std::nullopt;
        array.push_back(std::move(decoded->value));
      }
      return AnyCodable{std::move(array)};
    }
    case json::value_t::object: {
      json object = json::object();
      for (const auto& [key, element] : value.items()) {
        auto decoded = decode(element);
        if (!decoded) return std::nullopt;
        object[key] = std::move(decoded->value);
      }
      return AnyCodable{std::move(object)};
    }
    default:
      return std::nullopt;  // "Unsupported type"
  }
}

std::optional<Command> decodeCommand(std::string_view line) {
  json object = parseJsonLine(line);
  if (!object.is_object()) return std::nullopt;
  Command command;
  auto cmd = object.find("cmd");
  if (cmd == object.end() || !cmd->is_string()) return std::nullopt;
  command.cmd = cmd->get<std::string>();

  auto optionalString = [&](const char* key, std::optional<std::string>& field) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    if (!found->is_string()) return false;
    field = found->get<std::string>();
    return true;
  };
  if (!optionalString("version", command.version) ||
      !optionalString("deviceName", command.deviceName)) {
    return std::nullopt;
  }
  if (auto data = object.find("data"); data != object.end() && !data->is_null()) {
    if (!data->is_object()) return std::nullopt;
    auto decoded = AnyCodable::decode(*data);
    if (!decoded) return std::nullopt;
    command.data = std::move(decoded->value);
  }
  return command;
}

SettingsRelay::SettingsRelay(platform::KeyValueStore& store, Output output)
    : store_(store), output_(std::move(output)) {}

void SettingsRelay::outputJSON(const json& message) {
  std::string text;
  try {
    text = message.dump();
  } catch (const json::exception&) {
    return;  // not serialisable: the message is dropped
  }
  output_(text);
}

json SettingsRelay::readSettings(bool changed) {
  store_.synchronize();
  const std::string keys[] = {settingsKey, versionKey, deviceNameKey};
  auto values = store_.read(keys);
  if (auto* failure = std::get_if<platform::StoreFailure>(&values))
    return storeUnavailable(*failure);
  const auto& stored = std::get<std::vector<platform::StoredValue>>(values);

  json message = json::object();
  if (changed) message["changed"] = true;
  if (const auto* bytes = std::get_if<platform::Bytes>(&stored[0])) {
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    json settings = parseJsonLine(text);
    if (settings.is_object()) {
      if (auto plain = AnyCodable::decode(settings)) message["settings"] = std::move(plain->value);
    }
  }
  if (const auto* version = std::get_if<std::string>(&stored[1])) message["version"] = *version;
  if (const auto* deviceName = std::get_if<std::string>(&stored[2]))
    message["deviceName"] = *deviceName;
  return message;
}

void SettingsRelay::handleRead() { outputJSON(readSettings(false)); }

void SettingsRelay::handleSync() {
  store_.synchronize();
  handleRead();
}

void SettingsRelay::handleWrite(const json& data, const std::string& version,
                                const std::optional<std::string>& deviceName) {
  const std::string text = data.dump();
  std::vector<std::pair<std::string, platform::StoredValue>> entries;
  entries.emplace_back(settingsKey, platform::Bytes(text.begin(), text.end()));
  entries.emplace_back(versionKey, version);
  // Without a device name, the one stored before stays.
  if (deviceName) entries.emplace_back(deviceNameKey, *deviceName);
  // {"ok":true} only once the write is in the store: a failed commit must not
  // look like success.
  if (auto failure = store_.write(entries)) {
    outputJSON(storeUnavailable(*failure));
    return;
  }
  store_.synchronize();
  outputJSON(json{{"ok", true}});
}

void SettingsRelay::handleObserve(MainQueue& queue) {
  handleRead();
  if (auto failure = store_.observeExternalChanges(
          queue, [this](std::optional<int64_t> reason) { handleExternalChange(reason); })) {
    outputJSON(storeUnavailable(*failure));
  }
  store_.synchronize();
}

void SettingsRelay::handleExternalChange(std::optional<int64_t> reason) {
  // Only a change from elsewhere (0) and the first synchronisation (1) count;
  // as an unsigned number, every other reason is 2 or more.
  if (!reason || uint64_t(*reason) >= 2) return;
  outputJSON(readSettings(true));
}

SettingsRelay::Next SettingsRelay::handleCommandName(std::string_view name) {
  if (name == "read") {
    handleRead();
  } else if (name == "sync") {
    handleSync();
  } else if (name == "observe") {
    return Next::observe;
  } else {
    outputJSON(errorMessage("unknown command: " + std::string(name)));
  }
  return Next::readOn;
}

SettingsRelay::Next SettingsRelay::handleLine(const InputLine& line) {
  auto command = line.overLong ? std::nullopt : decodeCommand(line.text);
  if (!command) {
    outputJSON(errorMessage("invalid command"));
    return Next::readOn;
  }
  if (command->cmd == "write") {
    if (!command->data || !command->version) {
      outputJSON(errorMessage("write requires data and version"));
    } else {
      handleWrite(*command->data, *command->version, command->deviceName);
    }
    return Next::readOn;
  }
  return handleCommandName(command->cmd);
}

}  // namespace orvane::settings_relay
