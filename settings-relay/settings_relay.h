#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/line_splitter.h"
#include "runtime/main_queue.h"
#include "platform/key_value_store.h"

namespace orvane::settings_relay {

inline const std::string settingsKey = "syncedSettings";
inline const std::string versionKey = "syncedSettingsVersion";
inline const std::string deviceNameKey = "syncedDeviceName";

// One arbitrary JSON value of a command's "data". The plain value is a
// nlohmann::json of one of the kinds boolean, integer (signed 64-bit), double,
// string, array, object or null; a number that does not fit a signed 64-bit
// integer is a double.
struct AnyCodable {
  nlohmann::json value;

  // Every JSON value decodes; nothing is reserved for kinds JSON text cannot
  // produce.
  static std::optional<AnyCodable> decode(const nlohmann::json& json);
  nlohmann::json encode() const { return value; }
};

struct Command {
  std::string cmd;
  std::optional<nlohmann::json> data;  // an object of plain values
  std::optional<std::string> version;
  std::optional<std::string> deviceName;
};

// One command line: exactly one JSON object with a string "cmd"; "data" (an
// object), "version" and "deviceName" (strings) optional, null meaning absent;
// a member of the wrong type fails the whole command. Extra members are
// ignored.
std::optional<Command> decodeCommand(std::string_view line);

using Output = std::function<void(std::string_view)>;

// The commands of the settings program over a key-value store. Every message
// goes out through `output` as one compact JSON object.
class SettingsRelay {
 public:
  SettingsRelay(platform::KeyValueStore& store, Output output);

  enum class Next { readOn, observe };

  // Line mode: acts on one input line. `observe` means the caller must stop
  // reading and call handleObserve().
  Next handleLine(const InputLine& line);
  // One-shot mode: the command name from the command line.
  Next handleCommandName(std::string_view name);

  void handleRead();
  void handleSync();
  void handleWrite(const nlohmann::json& data, const std::string& version,
                   const std::optional<std::string>& deviceName);
  // Writes the snapshot and starts reporting external changes on `queue`,
  // whose loop the caller then runs.
  void handleObserve(MainQueue& queue);
  // The change notification: one change line for the reasons 0 and 1.
  void handleExternalChange(std::optional<int64_t> reason);

 private:
  // The settings snapshot as a message object, or the failure's error message.
  nlohmann::json readSettings(bool changed);
  void outputJSON(const nlohmann::json& message);

  platform::KeyValueStore& store_;
  Output output_;
};

}  // namespace orvane::settings_relay
