// A notification daemon for the tests: owns org.freedesktop.Notifications on
// the session bus, answers Notify with a new id and the other calls of the
// interface with fixed answers, shows nothing. Writes "ready" once it owns the
// name and ends when it loses it. With --replace it takes the name from its
// current owner.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>

namespace {

uint32_t nextId = 1;

int notify(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "u", nextId++);
}
int capabilities(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "as", 2, "body", "body-markup");
}
int serverInformation(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "ssss", "test-daemon", "orvane", "1.0", "1.2");
}
int closeNotification(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "");
}

bool lostName = false;
int nameLost(sd_bus_message* m, void*, sd_bus_error*) {
  const char* name;
  if (sd_bus_message_read(m, "s", &name) >= 0 &&
      std::strcmp(name, "org.freedesktop.Notifications") == 0) {
    lostName = true;
  }
  return 0;
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, 0),
    SD_BUS_METHOD("GetCapabilities", "", "as", capabilities, 0),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", serverInformation, 0),
    SD_BUS_METHOD("CloseNotification", "u", "", closeNotification, 0),
    SD_BUS_VTABLE_END};

}  // namespace

int main(int argc, char** argv) {
  const bool replace = argc > 1 && std::strcmp(argv[1], "--replace") == 0;
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return 1;
  if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", kVtable, nullptr) < 0 ||
      sd_bus_match_signal(bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "NameLost", nameLost, nullptr) < 0) {
    return 1;
  }
  uint64_t flags = SD_BUS_NAME_ALLOW_REPLACEMENT | (replace ? SD_BUS_NAME_REPLACE_EXISTING : 0);
  if (sd_bus_request_name(bus, "org.freedesktop.Notifications", flags) < 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  while (!lostName) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) return 1;
    if (r > 0) continue;
    if (sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}
