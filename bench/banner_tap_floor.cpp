// The least a banner watcher must do: one monitor connection that receives
// each Notify call, reads its summary and writes it as one line. No JSON, no
// markup, no main loop of its own beyond sd-bus's wait.
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[1]) < 0 ||
      sd_bus_set_monitor(bus, 1) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    return 1;
  }
  const char* rules[] = {
      "type='method_call',interface='org.freedesktop.Notifications',member='Notify'", nullptr};
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus.Monitoring", "BecomeMonitor") < 0 ||
      sd_bus_message_append_strv(call, const_cast<char**>(rules)) < 0 ||
      sd_bus_message_append(call, "u", 0u) < 0 || sd_bus_call(bus, call, 0, nullptr, nullptr) < 0) {
    return 1;
  }
  sd_bus_message_unref(call);
  const char ready[] = "ready\n";
  if (write(1, ready, sizeof ready - 1) < 0) return 1;
  for (;;) {
    sd_bus_message* m = nullptr;
    const int r = sd_bus_process(bus, &m);
    if (r < 0) return 0;
    if (m) {
      const char *app, *icon, *summary;
      uint32_t id;
      if (sd_bus_message_is_method_call(m, "org.freedesktop.Notifications", "Notify") > 0 &&
          sd_bus_message_read(m, "suss", &app, &id, &icon, &summary) >= 0) {
        std::string line = std::string(summary) + "\n";
        if (write(1, line.data(), line.size()) < 0) return 0;
      }
      sd_bus_message_unref(m);
    }
    if (r > 0) continue;
    if (sd_bus_wait(bus, UINT64_MAX) < 0) return 0;
  }
}
