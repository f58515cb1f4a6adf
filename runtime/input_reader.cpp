#include "runtime/input_reader.h"

#include <thread>

namespace orvane {

void startInputReader(MainQueue& queue, std::function<void(const InputLine&)> onLine, int fd) {
  // Detached: the thread spends its life blocked in read(2), and the process
  // ends by its main queue, not by joining it.
  std::thread([&queue, onLine = std::move(onLine), fd] {
    readLines(fd, onLine);
    queue.terminate();
  }).detach();
}

}  // namespace orvane
