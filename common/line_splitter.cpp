#include "common/line_splitter.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane {

LineSplitter::LineSplitter(Sink sink, size_t maxLine) : sink_(std::move(sink)), maxLine_(maxLine) {}

void LineSplitter::emitPending(bool terminated) {
  std::string_view line = pending_;
  if (terminated && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (overLong_ || line.size() > maxLine_) {
    sink_(InputLine{{}, true});
  } else {
    sink_(InputLine{line, false});
  }
  pending_.clear();
  overLong_ = false;
}

void LineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const void* found = std::memchr(bytes.data(), '\n', bytes.size());
    const size_t take =
        found ? static_cast<size_t>(static_cast<const char*>(found) - bytes.data()) : bytes.size();
    if (!overLong_) {
      // One byte of slack for the "\r" of a "\r\n" terminator.
      if (pending_.size() + take > maxLine_ + 1) {
        overLong_ = true;
        std::string().swap(pending_);
      } else {
        pending_.append(bytes.data(), take);
      }
    }
    if (!found) return;
    emitPending(true);
    bytes.remove_prefix(take + 1);
  }
}

void LineSplitter::finish() {
  if (overLong_ || !pending_.empty()) emitPending(false);
}

void readLines(int fd, const LineSplitter::Sink& sink, size_t maxLine, int hostOutput) {
  LineSplitter splitter(sink, maxLine);
  char buffer[64 * 1024];
  // Asking for no event on the output still reports its reader going away
  // (an error on a pipe, a hang-up on a socket); a file or a terminal never
  // reports either, and a descriptor that is not open is not watched.
  pollfd fds[2] = {{fd, POLLIN, 0}, {hostOutput, 0, 0}};
  for (;;) {
    if (hostOutput >= 0) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents & POLLNVAL) fds[1].fd = -1;
      if (fds[1].revents & (POLLERR | POLLHUP)) return;
      if (fds[0].revents == 0) continue;
    }
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    splitter.feed(std::string_view(buffer, static_cast<size_t>(got)));
  }
  splitter.finish();
}

}  // namespace orvane
