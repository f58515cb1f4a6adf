#include <thread>

#include "reader_queue.h"

namespace orvane {

void runReader(std::function<void()> reader) {
  // Detached: the thread spends its life blocked in read(2), and the process
  // ends by its main queue, not by joining it.
  std::thread(std::move(reader)).detach();
}

}  // namespace orvane
