#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::banner_tap {

using Output = std::function<void(std::string_view line)>;

// The JSON line writer: every event is a flat JSON object of strings, one line
// each, written through emitJSON().
class EventWriter {
 public:
  explicit EventWriter(Output output) : output_(std::move(output)) {}

  // Writes `members` as one compact JSON object. An object that cannot be
  // written as JSON (text that is not UTF-8) is dropped silently.
  void emitJSON(const std::map<std::string, std::string>& members);

  void emitReady() { emitJSON({{"event", "ready"}}); }
  void emitReconnected() { emitJSON({{"event", "reconnected"}}); }
  void emitError(std::string_view message) {
    emitJSON({{"event", "error"}, {"message", std::string(message)}});
  }
  void emitActivated(std::string_view bundleID) {
    emitJSON({{"event", "app_activated"}, {"bundleID", std::string(bundleID)}});
  }
  // "notification" with "body" only when there is a non-empty one.
  void emitNotification(std::string_view appName, const std::optional<std::string>& body);
  void emitNotificationBody(std::string_view body) {
    emitJSON({{"event", "notification_body"}, {"body", std::string(body)}});
  }

 private:
  Output output_;
};

}  // namespace orvane::banner_tap
