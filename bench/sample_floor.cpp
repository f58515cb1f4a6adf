// The least a colour sample can cost on this machine: a bare program that,
// HERTZ times a second, wakes from a timer, asks the X server where the
// pointer is, grabs the 21 x 21 square around it and writes one line of the
// size a sampler writes. Nothing else: no event loop, no Xlib, no JSON. With
// --wake-only it only wakes, which shows what waking alone costs. It prints
// the processor time a sample took it, in microseconds, on standard error, so
// that the benchmark can read its standard output as it reads the sampler's.
//   sample-floor HERTZ SECONDS [--wake-only]
#include <sys/timerfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

constexpr int kSide = 21;

// One sample's X work and its line; false when the server failed.
bool sample(xcb_connection_t* connection, const xcb_screen_t* screen, std::string& line) {
  xcb_query_pointer_reply_t* pointer =
      xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screen->root), nullptr);
  if (!pointer) return false;
  const int x = std::clamp(pointer->root_x - kSide / 2, 0, screen->width_in_pixels - kSide);
  const int y = std::clamp(pointer->root_y - kSide / 2, 0, screen->height_in_pixels - kSide);
  free(pointer);
  xcb_get_image_reply_t* image =
      xcb_get_image_reply(connection,
                          xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                        int16_t(x), int16_t(y), kSide, kSide, ~0u),
                          nullptr);
  if (!image) return false;
  // A sampler's line carries the pixels in Base64: about 4/3 of their bytes.
  const auto* pixels = reinterpret_cast<const char*>(xcb_get_image_data(image));
  line.assign(pixels, size_t(xcb_get_image_data_length(image)));
  line.append(line.size() / 3, 'A');
  std::replace(line.begin(), line.end(), '\n', ' ');
  line += '\n';
  free(image);
  return write(STDOUT_FILENO, line.data(), line.size()) == ssize_t(line.size());
}

}  // namespace

int main(int argc, char** argv) {
  const long hertz = argc > 1 ? std::atol(argv[1]) : 30;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 5;
  const bool wakeOnly = argc > 3 && std::string(argv[3]) == "--wake-only";
  if (hertz <= 0 || seconds <= 0) return 2;
  xcb_connection_t* connection = nullptr;
  const xcb_screen_t* screen = nullptr;
  if (!wakeOnly) {
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) return 1;
    screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  }
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  const long interval = 1'000'000'000 / hertz;
  const itimerspec every{{interval / 1'000'000'000, interval % 1'000'000'000},
                         {interval / 1'000'000'000, interval % 1'000'000'000}};
  if (timer < 0 || timerfd_settime(timer, 0, &every, nullptr) != 0) return 1;

  const long samples = long(seconds * double(hertz));
  std::string line;
  timespec begin{}, end{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &begin);
  for (long i = 0; i < samples; ++i) {
    uint64_t expirations;
    if (read(timer, &expirations, sizeof expirations) != sizeof expirations) return 1;
    if (!wakeOnly && !sample(connection, screen, line)) return 1;
  }
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
  const double ns = double(end.tv_sec - begin.tv_sec) * 1e9 + double(end.tv_nsec - begin.tv_nsec);
  std::fprintf(stderr, "%.0f\n", ns / double(samples) / 1e3);
  return 0;
}
