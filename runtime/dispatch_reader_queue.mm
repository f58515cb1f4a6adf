// The input reader on macOS: one block on the global queue of quality of
// service user-initiated. It blocks in read(2) for the life of the process,
// which holds one of the queue's threads, and dispatch adds threads for the
// rest of the queue's work.
#include "apple_frameworks.h"
#include "reader_queue.h"

namespace orvane {

void runReader(std::function<void()> reader) {
  dispatch_async(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0), ^{
    @autoreleasepool {
      reader();
    }
  });
}

}  // namespace orvane
