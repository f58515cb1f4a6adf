// settings-relay's value round trip through the real store: a command line is
// handled as the host's input would be; a write that is acknowledged must read
// back, through the store and through "read", as the same value.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fake/fake_main_queue.h"
#include "platform/key_value_store.h"
#include "settings_relay.h"

namespace {

using nlohmann::json;
using namespace orvane;

struct Store {
  std::unique_ptr<platform::KeyValueStore> store;
  fake::FakeMainQueue queue;
};

Store& theStore() {
  static Store* store = [] {
    // A store of our own in a fresh folder, in memory where the machine has
    // a tmpfs: the store syncs every commit to disk.
    std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    folder += "/settings-round-trip-XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    static std::string madeFolder = folder;
    std::atexit([] { std::filesystem::remove_all(madeFolder); });
    auto* made = new Store;
    made->store = platform::makeKeyValueStore();
    return made;
  }();
  return *store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Store& s = theStore();
  std::vector<std::string> lines;
  settings_relay::SettingsRelay relay(*s.store, s.queue,
                                      [&](std::string_view line) { lines.emplace_back(line); });
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The line as the input reader hands it over: no terminator in it.
  if (text.find('\n') != std::string_view::npos) return 0;
  const auto command = settings_relay::decodeCommand(text);
  if (relay.handleLine({text, false}) != settings_relay::SettingsRelay::Next::readOn) {
    return 0;  // "observe": nothing to check here
  }
  // Every line is answered, and every answer is one JSON object.
  if (lines.empty() && (!command || command->cmd != "observe")) std::abort();
  for (const auto& line : lines) {
    const json message = json::parse(line, nullptr, false);
    if (!message.is_object()) std::abort();
  }
  if (!command || command->cmd != "write" || !command->data || !command->version) return 0;
  if (lines.size() != 1 || lines[0] != R"({"ok":true})") std::abort();

  // What the store holds is what was written ...
  const std::string keys[] = {settings_relay::settingsKey, settings_relay::versionKey,
                              settings_relay::deviceNameKey};
  auto values = s.store->read(keys);
  auto* stored = std::get_if<std::vector<platform::StoredValue>>(&values);
  if (!stored) std::abort();
  const auto* bytes = std::get_if<platform::Bytes>(&(*stored)[0]);
  if (!bytes || std::string(bytes->begin(), bytes->end()) != command->data->value) std::abort();
  if (std::get_if<std::string>(&(*stored)[1]) == nullptr ||
      std::get<std::string>((*stored)[1]) != *command->version) {
    std::abort();
  }
  if (command->deviceName && (std::get_if<std::string>(&(*stored)[2]) == nullptr ||
                              std::get<std::string>((*stored)[2]) != *command->deviceName)) {
    std::abort();
  }

  // ... and "read" gives it back as the same value.
  lines.clear();
  relay.handleRead();
  if (lines.size() != 1) std::abort();
  const json answer = json::parse(lines[0], nullptr, false);
  if (!answer.is_object() || !answer.contains("settings")) std::abort();
  if (answer["settings"] != json::parse(command->data->value)) std::abort();
  if (answer.value("version", json()) != json(*command->version)) std::abort();
  return 0;
}
