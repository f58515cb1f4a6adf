#include "settings_relay.h"

#include <limits>

#include "common/json_guard.h"

namespace orvane::settings_relay {
namespace {

using nlohmann::json;

// Bytes that are not UTF-8 (a command name from the command line, a string
// another program stored) are written as U+FFFD: the answer still arrives.
std::string compactText(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json errorMessage(std::string text) { return json{{"error", std::move(text)}}; }

json storeUnavailable(const platform::StoreFailure& failure) {
  return errorMessage("store unavailable: " + failure.reason);
}

// Writes the events of one JSON value as AnyCodable's compact text.
class AnyCodableWriter final : public json::json_sax_t {
 public:
  explicit AnyCodableWriter(std::string& out) : text_(out) {}

  bool null() override { return text_.null(), true; }
  bool boolean(bool value) override { return text_.boolean(value), true; }
  bool number_integer(number_integer_t value) override { return text_.integer(value), true; }
  bool number_unsigned(number_unsigned_t value) override {
    // Read as a signed 64-bit integer first, as a double when it does not fit.
    if (value <= uint64_t(std::numeric_limits<int64_t>::max())) {
      text_.integer(int64_t(value));
    } else {
      text_.floating(double(value));
    }
    return true;
  }
  bool number_float(number_float_t value, const string_t&) override {
    return text_.floating(value), true;
  }
  bool string(string_t& value) override { return text_.string(value), true; }
  bool binary(binary_t&) override { return false; }  // "Unsupported type": JSON text has none
  bool start_object(std::size_t) override { return text_.startObject(), true; }
  bool key(string_t& name) override { return text_.key(name), true; }
  bool end_object() override { return text_.endObject(), true; }
  bool start_array(std::size_t) override { return text_.startArray(), true; }
  bool end_array() override { return text_.endArray(), true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  JsonTextWriter text_;
};

// Reads a command line event by event: the members the program knows are
// taken as they pass ("data" straight into AnyCodable's text), everything
// else is only checked.
class CommandReader final : public json::json_sax_t {
 public:
  std::optional<Command> command() {
    if (!cmd_ || version_.wrongType || deviceName_.wrongType || dataWrongType_) return std::nullopt;
    Command command{std::move(*cmd_), std::nullopt, std::move(version_.value),
                    std::move(deviceName_.value)};
    if (hasData_) command.data = AnyCodable{std::move(dataText_)};
    return command;
  }

  bool null() override { return capturing_ ? data_.null() : scalar(nullptr, true); }
  bool boolean(bool value) override { return capturing_ ? data_.boolean(value) : scalar(); }
  bool number_integer(number_integer_t value) override {
    return capturing_ ? data_.number_integer(value) : scalar();
  }
  bool number_unsigned(number_unsigned_t value) override {
    return capturing_ ? data_.number_unsigned(value) : scalar();
  }
  bool number_float(number_float_t value, const string_t& text) override {
    return capturing_ ? data_.number_float(value, text) : scalar();
  }
  bool string(string_t& value) override {
    return capturing_ ? data_.string(value) : scalar(&value);
  }
  bool binary(binary_t&) override { return false; }
  bool key(string_t& name) override {
    if (capturing_) return data_.key(name);
    if (depth_ == 1) member_ = memberOf(name);
    return true;
  }
  bool start_object(std::size_t size) override {
    if (capturing_) {
      ++depth_;
      return data_.start_object(size);
    }
    if (depth_ == 1 && member_ == Member::data) {
      // Of a member given twice the last counts: start the text afresh.
      dataText_.clear();
      hasData_ = true;
      dataWrongType_ = false;
      capturing_ = true;
      ++depth_;
      return data_.start_object(size);
    }
    if (depth_ == 1) memberValue(nullptr, false);
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    if (!capturing_) return true;
    if (depth_ == 1) capturing_ = false;
    return data_.end_object();
  }
  bool start_array(std::size_t size) override {
    if (capturing_) {
      ++depth_;
      return data_.start_array(size);
    }
    if (depth_ == 0) return false;  // not an object
    if (depth_ == 1) memberValue(nullptr, false);
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return capturing_ ? data_.end_array() : true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Member { cmd, data, version, deviceName, other };
  struct OptionalString {
    std::optional<std::string> value;
    bool wrongType = false;
  };

  static Member memberOf(const std::string& name) {
    if (name == "cmd") return Member::cmd;
    if (name == "data") return Member::data;
    if (name == "version") return Member::version;
    if (name == "deviceName") return Member::deviceName;
    return Member::other;
  }

  // A value that is not an array or object.
  bool scalar(std::string* text = nullptr, bool isNull = false) {
    if (depth_ == 0) return false;  // not an object
    if (depth_ == 1) memberValue(text, isNull);
    return true;
  }

  // The value of a top-level member: a string (`text`), null, or anything
  // else. Of a member given twice the last counts.
  void memberValue(std::string* text, bool isNull) {
    auto optionalString = [&](OptionalString& field) {
      field = {};
      if (text) {
        field.value = std::move(*text);
      } else if (!isNull) {
        field.wrongType = true;
      }
    };
    switch (member_) {
      case Member::cmd:
        cmd_ = text ? std::optional(std::move(*text)) : std::nullopt;
        break;
      case Member::version:
        optionalString(version_);
        break;
      case Member::deviceName:
        optionalString(deviceName_);
        break;
      case Member::data:
        hasData_ = false;
        dataWrongType_ = !isNull;
        std::string().swap(dataText_);
        break;
      case Member::other:
        break;
    }
  }

  size_t depth_ = 0;  // arrays and objects open
  Member member_ = Member::other;
  std::optional<std::string> cmd_;
  OptionalString version_, deviceName_;
  bool hasData_ = false, dataWrongType_ = false;
  bool capturing_ = false;  // inside the "data" object
  std::string dataText_;
  AnyCodableWriter data_{dataText_};
};

}  // namespace

std::optional<AnyCodable> AnyCodable::decode(std::string_view text) {
  AnyCodable decoded;
  AnyCodableWriter writer(decoded.value);
  if (!scanJsonLine(text, writer)) return std::nullopt;
  return decoded;
}

std::optional<Command> decodeCommand(std::string_view line) {
  CommandReader reader;
  if (!scanJsonLine(line, reader)) return std::nullopt;
  return reader.command();
}

SettingsRelay::SettingsRelay(platform::KeyValueStore& store, MainQueue& queue, Output output)
    : store_(store), queue_(queue), output_(std::move(output)) {}

void SettingsRelay::outputJSON(const json& message) { output_(compactText(message)); }

std::string SettingsRelay::readSettings(bool changed) {
  store_.synchronize();
  std::optional<AnyCodable> settings;
  std::optional<std::string> version, deviceName;
  {
    const std::string keys[] = {settingsKey, versionKey, deviceNameKey};
    auto values = store_.read(keys);
    if (auto* failure = std::get_if<platform::StoreFailure>(&values))
      return compactText(storeUnavailable(*failure));
    auto& stored = std::get<std::vector<platform::StoredValue>>(values);
    if (const auto* bytes = std::get_if<platform::Bytes>(&stored[0])) {
      settings = AnyCodable::decode(
          std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      if (settings && !settings->isObject()) settings.reset();
    }
    if (auto* text = std::get_if<std::string>(&stored[1])) version = std::move(*text);
    if (auto* text = std::get_if<std::string>(&stored[2])) deviceName = std::move(*text);
  }

  // The settings go into the message as the text they are: no tree of them is
  // built, whatever their size.
  std::string message = "{";
  auto add = [&](std::string_view name, std::string_view valueText) {
    if (message.size() > 1) message += ',';
    message += '"';
    message += name;
    message += "\":";
    message += valueText;
  };
  if (changed) add("changed", "true");
  if (settings) add("settings", settings->value);
  settings.reset();
  if (version) add("version", compactText(*version));
  if (deviceName) add("deviceName", compactText(*deviceName));
  message += '}';
  return message;
}

void SettingsRelay::handleRead() { output_(readSettings(false)); }

void SettingsRelay::handleSync() {
  store_.synchronize();
  handleRead();
}

void SettingsRelay::handleWrite(const AnyCodable& data, const std::string& version,
                                const std::optional<std::string>& deviceName) {
  std::vector<std::pair<std::string, platform::StoredValue>> entries;
  entries.emplace_back(settingsKey, platform::Bytes(data.value.begin(), data.value.end()));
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

void SettingsRelay::handleObserve() {
  handleRead();
  // An observer reads nothing and may have nothing to write for a long time:
  // the host closing its end of our output is the one sign that it has gone.
  hostWatch_ = queue_.watch(kHostOutput, 0, [this](unsigned events) {
    if (!(events & MainQueue::hangup)) return;
    queue_.cancel(hostWatch_);
    queue_.terminate();
  });
  if (auto failure = store_.observeExternalChanges(
          queue_, [this](std::optional<int64_t> reason) { handleExternalChange(reason); })) {
    outputJSON(storeUnavailable(*failure));
  }
  store_.synchronize();
}

void SettingsRelay::handleExternalChange(std::optional<int64_t> reason) {
  // Only a change from elsewhere (0) and the first synchronisation (1) count;
  // as an unsigned number, every other reason is 2 or more.
  if (!reason || uint64_t(*reason) >= 2) return;
  output_(readSettings(true));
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
