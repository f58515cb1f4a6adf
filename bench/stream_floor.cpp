// The least a scaled live picture of the screen can cost on this machine: a
// bare program that, 60 times a second, wakes from a timer, grabs the whole
// screen by MIT-SHM, reads every byte of the frame once (an exact area average
// must at least do that), encodes a picture of the target size as JPEG
// (quality 70, 4:2:0), turns it into Base64 and writes it as one line.
// Nothing else: no scaling arithmetic, no pointer, no damage, no threads. The
// picture it encodes is the first frame scaled once, with one byte changed
// every frame, so that the encoder sees what a real stream of this screen
// gives it. It prints the processor time a frame took it, and the part of it
// that reading the frame took, in microseconds, on standard error; its
// standard output is read like a streamer's.
// With --little it shows the least a frame costs when almost nothing changed
// (the pointer moved, a small window animates) in target rows FIRST to LAST:
// no grab and no read, only the one round trip that asks the server for the
// pointer, the JPEG coded again in those rows (the encoder keeps the others),
// and the line.
//   stream-floor TARGET_WIDTH TARGET_HEIGHT SECONDS [--little FIRST LAST]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/area_scaler.h"
#include "common/base64.h"
#include "common/jpeg_encoder.h"

namespace {

// Every byte of the frame, read once, as fast as this processor reads: whole
// cache lines, asked for ahead (further ahead, or not at all, measured the
// same or slower here).
__attribute__((noinline, target_clones("avx2", "default"))) uint64_t readOnce(const uint8_t* pixels,
                                                                              size_t bytes) {
  typedef uint64_t Lanes __attribute__((vector_size(32)));
  Lanes a{}, b{};
  for (size_t i = 0; i + 64 <= bytes; i += 64) {
    __builtin_prefetch(pixels + i + 2048);
    Lanes x, y;
    std::memcpy(&x, pixels + i, sizeof x);
    std::memcpy(&y, pixels + i + 32, sizeof y);
    a ^= x;
    b ^= y;
  }
  a ^= b;
  return a[0] ^ a[1] ^ a[2] ^ a[3];
}

double processorMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  const int targetWidth = argc > 1 ? std::atoi(argv[1]) : 300;
  const int targetHeight = argc > 2 ? std::atoi(argv[2]) : 194;
  const double seconds = argc > 3 ? std::atof(argv[3]) : 5;
  const bool little = argc > 6 && std::strcmp(argv[4], "--little") == 0;
  const orvane::RowRange changed[] = {
      {little ? std::atoi(argv[5]) : 0, little ? std::atoi(argv[6]) + 1 : targetHeight}};
  if (targetWidth <= 0 || targetHeight <= 0 || seconds <= 0 || changed[0].begin < 0 ||
      changed[0].end > targetHeight || changed[0].begin >= changed[0].end) {
    return 2;
  }

  Display* display = XOpenDisplay(nullptr);
  if (!display || !XShmQueryExtension(display)) return 1;
  const int width = DisplayWidth(display, 0), height = DisplayHeight(display, 0);
  XShmSegmentInfo segment{};
  XImage* image = XShmCreateImage(display, DefaultVisual(display, 0), DefaultDepth(display, 0),
                                  ZPixmap, nullptr, &segment, unsigned(width), unsigned(height));
  if (!image) return 1;
  const size_t stride = size_t(image->bytes_per_line), bytes = stride * size_t(height);
  segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  if (segment.shmaddr == reinterpret_cast<char*>(-1) || !XShmAttach(display, &segment)) return 1;
  XSync(display, False);
  shmctl(segment.shmid, IPC_RMID, nullptr);
  const auto* frame = reinterpret_cast<const uint8_t*>(image->data);

  const Window root = DefaultRootWindow(display);
  std::vector<uint8_t> picture(size_t(targetWidth) * size_t(targetHeight) * 4);
  XShmGetImage(display, root, image, 0, 0, AllPlanes);
  orvane::AreaScaler().scale(frame, width, height, stride, picture.data(), targetWidth,
                             targetHeight, size_t(targetWidth) * 4);
  orvane::JpegEncoder encoder;
  encoder.encodeBGRX(picture.data(), targetWidth, targetHeight, size_t(targetWidth) * 4, 70);

  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  const itimerspec every{{0, 1'000'000'000 / 60}, {0, 1'000'000'000 / 60}};
  if (timer < 0 || timerfd_settime(timer, 0, &every, nullptr) != 0) return 1;

  const long frames = long(seconds * 60);
  std::string line;
  double reading = 0;
  const double begin = processorMicroseconds();
  for (long i = 0; i < frames; ++i) {
    uint64_t expirations;
    if (read(timer, &expirations, sizeof expirations) != sizeof expirations) return 1;
    if (little) {
      XFixesCursorImage* cursor = XFixesGetCursorImage(display);
      if (!cursor) return 1;
      picture[size_t(changed[0].begin) * size_t(targetWidth) * 4 + size_t(i) % 16] =
          uint8_t(cursor->x);
      XFree(cursor);
    } else {
      if (!XShmGetImage(display, root, image, 0, 0, AllPlanes)) return 1;
      const double readStart = processorMicroseconds();
      picture[size_t(i) % picture.size()] = uint8_t(readOnce(frame, bytes));
      reading += processorMicroseconds() - readStart;
    }
    const size_t stride = size_t(targetWidth) * 4;
    const auto jpeg =
        little ? encoder.encodeChangedBGRX(picture.data(), targetWidth, targetHeight, stride, 70,
                                           changed)
               : encoder.encodeBGRX(picture.data(), targetWidth, targetHeight, stride, 70);
    line.assign(R"({"event":"frame","jpeg":")");
    orvane::base64EncodeAppend(jpeg, line);
    line += "\"}\n";
    if (write(STDOUT_FILENO, line.data(), line.size()) != ssize_t(line.size())) return 1;
  }
  std::fprintf(stderr, "%.0f %.0f\n", (processorMicroseconds() - begin) / double(frames),
               reading / double(frames));
  return 0;
}
