#include "runtime/output.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>

namespace orvane {

void installOutputChannel() { std::signal(SIGPIPE, SIG_IGN); }

void writeLine(std::string_view line, int fd) {
  char newline = '\n';
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {&newline, 1}};
  iovec* next = parts;
  int count = 2;
  while (count > 0) {
    ssize_t written = ::writev(fd, next, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      // EPIPE: the host has gone. Any other failure leaves the channel just as
      // unusable, and a helper without its channel has nothing left to do.
      ::_exit(0);
    }
    auto left = static_cast<size_t>(written);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
}

void endWhenHostLeaves(MainQueue& queue, int fd) {
  auto watch = std::make_shared<MainQueue::Id>();
  *watch = queue.watch(fd, 0, [&queue, watch](unsigned events) {
    if (!(events & MainQueue::hangup)) return;
    queue.cancel(*watch);
    queue.terminate();
  });
}

}  // namespace orvane
