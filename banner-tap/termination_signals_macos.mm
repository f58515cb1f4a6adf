// SIGTERM and SIGINT through dispatch signal sources on the main queue, so
// that the program ends between two lines, by the same signal.
#include <signal.h>

#include "apple_frameworks.h"
#include "termination_signals.h"

namespace orvane::banner_tap {

void endBetweenLinesOnSignals(MainQueue&) {
  @autoreleasepool {
    for (int signal : {SIGTERM, SIGINT}) {
      // A dispatch signal source sees the signal only once its default action
      // is out of the way; the source keeps itself alive until cancelled.
      ::signal(signal, SIG_IGN);
      dispatch_source_t source = dispatch_source_create(
          DISPATCH_SOURCE_TYPE_SIGNAL, uintptr_t(signal), 0, dispatch_get_main_queue());
      dispatch_source_set_event_handler(source, ^{
        ::signal(signal, SIG_DFL);
        raise(signal);
      });
      dispatch_resume(source);
    }
  }
}

}  // namespace orvane::banner_tap
