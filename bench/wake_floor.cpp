// What waking up costs on this machine: a program that does nothing but wake
// from a timer, as often as a sampler does, and the processor time each wake
// costs it. A sampler cannot cost less than this a sample.
//   wake-floor HERTZ SECONDS
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  const long hertz = argc > 1 ? std::atol(argv[1]) : 30;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 5;
  if (hertz <= 0 || seconds <= 0) return 2;
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  const long interval = 1'000'000'000 / hertz;
  const itimerspec every{{interval / 1'000'000'000, interval % 1'000'000'000},
                         {interval / 1'000'000'000, interval % 1'000'000'000}};
  if (timer < 0 || timerfd_settime(timer, 0, &every, nullptr) != 0) return 1;
  const long wakes = long(seconds * double(hertz));
  timespec begin{}, end{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &begin);
  for (long i = 0; i < wakes; ++i) {
    uint64_t expirations;
    if (read(timer, &expirations, sizeof expirations) != sizeof expirations) return 1;
  }
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
  const double ns = double(end.tv_sec - begin.tv_sec) * 1e9 + double(end.tv_nsec - begin.tv_nsec);
  std::printf("%.0f\n", ns / double(wakes) / 1e3);  // microseconds a wake
  return 0;
}
