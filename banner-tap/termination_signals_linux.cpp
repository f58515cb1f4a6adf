#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "termination_signals.h"

namespace orvane::banner_tap {

void endBetweenLinesOnSignals(MainQueue& queue) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  const int fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) return;  // the default action stays
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0 || queue.watchReadable(fd, [fd] {
        signalfd_siginfo info{};
        if (read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
        const int signal = static_cast<int>(info.ssi_signo);
        ::signal(signal, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        sigprocmask(SIG_UNBLOCK, &one, nullptr);
        raise(signal);
      }) == 0) {
    sigprocmask(SIG_UNBLOCK, &signals, nullptr);
    close(fd);
  }
}

}  // namespace orvane::banner_tap
