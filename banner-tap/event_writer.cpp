#include "event_writer.h"

#include <nlohmann/json.hpp>

namespace orvane::banner_tap {

void EventWriter::emitJSON(const std::map<std::string, std::string>& members) {
  std::string line;
  try {
    line = nlohmann::json(members).dump();
  } catch (const nlohmann::json::exception&) {
    return;
  }
  output_(line);
}

void EventWriter::emitNotification(std::string_view appName,
                                   const std::optional<std::string>& body) {
  std::map<std::string, std::string> members{{"event", "notification"},
                                             {"appName", std::string(appName)}};
  if (body && !body->empty()) members["body"] = *body;
  emitJSON(members);
}

}  // namespace orvane::banner_tap
