#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

namespace orvane::test {

// A private session bus for one test: a dbus-daemon of its own on a fresh
// socket, with the limits of a desktop session and no services to start on
// demand, killed on destruction.
class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  const std::string& address() const { return address_; }
  // The environment for programs that should use this bus.
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", address_}};
  }

  // Ends the daemon now (to test a bus that goes away).
  void kill();

 private:
  pid_t pid_ = -1;
  std::string address_;
  std::string configPath_;
};

// The full path of `program` found on PATH; `program` itself when not found.
std::string onPath(const std::string& program);

}  // namespace orvane::test
