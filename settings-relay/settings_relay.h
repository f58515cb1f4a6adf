#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/line_splitter.h"
#include "platform/key_value_store.h"
#include "runtime/main_queue.h"

namespace orvane::settings_relay {

inline const std::string settingsKey = "syncedSettings";
inline const std::string versionKey = "syncedSettingsVersion";
inline const std::string deviceNameKey = "syncedDeviceName";

// The descriptor the host reads our lines from; while observing, its hang-up
// is how we learn that the host has gone.
inline constexpr int kHostOutput = 1;

// One arbitrary JSON value of a command's "data", held as the compact JSON
// text of its plain value. The kinds are boolean, integer (signed 64-bit),
// double, string, array, object and null; a number that does not fit a signed
// 64-bit integer is a double. Arrays and objects keep their elements and
// members in the order given.
//
// The value is held as text, never as a tree: the store keeps the text, and
// messages carry it, so nothing needs the tree, which for a line of small
// values ("0,0,0,...") would take twenty times the line and more.
struct AnyCodable {
  std::string value;

  // The JSON text of one value, read by the rules above; nothing when it is
  // not valid JSON text (or nests deeper than kMaxJsonDepth).
  static std::optional<AnyCodable> decode(std::string_view text);
  bool isObject() const { return !value.empty() && value.front() == '{'; }
};

struct Command {
  std::string cmd;
  std::optional<AnyCodable> data;  // an object
  std::optional<std::string> version;
  std::optional<std::string> deviceName;
};

// One command line: exactly one JSON object with a string "cmd"; "data" (an
// object), "version" and "deviceName" (strings) optional, null meaning absent;
// a member of the wrong type fails the whole command. Extra members are
// ignored; of a member given twice, the last counts. Read in one pass that
// builds no tree.
std::optional<Command> decodeCommand(std::string_view line);

using Output = std::function<void(std::string_view)>;

// The commands of the settings program over a key-value store. Every message
// goes out through `output` as one compact JSON object. `queue` serves the
// store's change notifications and the watch on the host while observing; it
// must outlive the program (and the store).
class SettingsRelay {
 public:
  SettingsRelay(platform::KeyValueStore& store, MainQueue& queue, Output output);

  enum class Next { readOn, observe };

  // Line mode: acts on one input line. `observe` means the caller must stop
  // reading, call handleObserve() and run the queue.
  Next handleLine(const InputLine& line);
  // One-shot mode: the command name from the command line.
  Next handleCommandName(std::string_view name);

  void handleRead();
  void handleSync();
  void handleWrite(const AnyCodable& data, const std::string& version,
                   const std::optional<std::string>& deviceName);
  // Writes the snapshot and starts reporting external changes on the queue,
  // whose loop the caller then runs. The loop ends (status 0) when the host
  // closes its end of our standard output.
  void handleObserve();
  // The change notification: one change line for the reasons 0 and 1.
  void handleExternalChange(std::optional<int64_t> reason);

 private:
  // The settings snapshot as message text, or the failure's error message.
  std::string readSettings(bool changed);
  void outputJSON(const nlohmann::json& message);

  platform::KeyValueStore& store_;
  MainQueue& queue_;
  Output output_;
  MainQueue::Id hostWatch_ = 0;
};

}  // namespace orvane::settings_relay
