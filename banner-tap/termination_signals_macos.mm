// SIGTERM and SIGINT through dispatch signal sources on the main queue, so
// that the program ends between two lines, by the same signal.
#include <signal.h>

#include "apple_frameworks.h"
#include "termination_signals.h"

namespace orvane::banner_tap {

void endBetweenLinesOnSignals(MainQueue&) {
  @autoreleasepool {
    // A source is released, and stops, when its last reference goes: these
    // live as long as the process.
    static dispatch_source_t sources[2];
    int index = 0;
    for (int signal : {SIGTERM, SIGINT}) {
      // A dispatch signal source sees the signal only once its default action
      // is out of the way.
      ::signal(signal, SIG_IGN);
      dispatch_source_t source = dispatch_source_create(
          DISPATCH_SOURCE_TYPE_SIGNAL, uintptr_t(signal), 0, dispatch_get_main_queue());
      if (!source) continue;
      dispatch_source_set_event_handler(source, ^{
        ::signal(signal, SIG_DFL);
        raise(signal);
      });
      dispatch_resume(source);
      sources[index++] = source;
    }
  }
}

}  // namespace orvane::banner_tap
