#pragma once

#include <functional>

#include "common/line_splitter.h"
#include "runtime/main_queue.h"

namespace orvane {

// Starts the background reader of a resident program's standard input. It
// blocks on `fd`, calls `onLine` on its own thread for every line, in order
// (`onLine` decodes the line and posts what it found to the main queue), and at
// end of input posts the termination step behind the last line.
void startInputReader(MainQueue& queue, std::function<void(const InputLine&)> onLine, int fd = 0);

}  // namespace orvane
