// Sends Notify calls for the banner-tap benchmark, each with its send time
// (CLOCK_MONOTONIC, nanoseconds) as the summary "t<ns>".
//   banner-tap-sender ADDRESS paced COUNT GAP_US   one call every GAP_US, each answered before the
//   next banner-tap-sender ADDRESS burst COUNT          all at once, no answers awaited but the
//   last
// Reports the time the sending took on standard error.
#include <systemd/sd-bus.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

long long nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

int notify(sd_bus* bus, bool wait) {
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_method_call(bus, &m, "org.freedesktop.Notifications",
                                         "/org/freedesktop/Notifications",
                                         "org.freedesktop.Notifications", "Notify");
  std::string summary(1, 't');
  summary += std::to_string(nowNs());
  if (r >= 0) {
    r = sd_bus_message_append(m, "susssasa{sv}i", "Bench", 0u, "", summary.c_str(),
                              "<b>body</b> &amp; text", 0, 0, -1);
  }
  if (r >= 0 && !wait) r = sd_bus_message_set_expect_reply(m, 0);
  if (r >= 0) r = wait ? sd_bus_call(bus, m, 0, nullptr, nullptr) : sd_bus_send(bus, m, nullptr);
  sd_bus_message_unref(m);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: banner-tap-sender ADDRESS paced COUNT GAP_US | burst COUNT\n");
    return 1;
  }
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[1]) < 0 ||
      sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    std::fprintf(stderr, "cannot connect\n");
    return 1;
  }
  const bool paced = std::strcmp(argv[2], "paced") == 0;
  const long count = std::atol(argv[3]);
  const long gapUs = paced && argc > 4 ? std::atol(argv[4]) : 0;
  const long long start = nowNs();
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (long i = 0; i < count; ++i) {
    if (paced) {
      next.tv_nsec += gapUs * 1000;
      while (next.tv_nsec >= 1000000000L) next.tv_nsec -= 1000000000L, ++next.tv_sec;
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    if (notify(bus, paced || i == count - 1) < 0) {
      std::fprintf(stderr, "send failed at %ld\n", i);
      return 1;
    }
  }
  std::fprintf(stderr, "%.6f\n", static_cast<double>(nowNs() - start) / 1e9);
  sd_bus_flush_close_unref(bus);
  return 0;
}
