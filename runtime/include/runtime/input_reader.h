#pragma once

#include <cstddef>
#include <functional>

#include "common/line_splitter.h"
#include "runtime/main_queue.h"

namespace orvane {

// Commands that may wait for the main queue at once, and the most line bytes
// they may hold together. While they are reached the reader stops reading, so
// a host that writes faster than the program acts (or that stops reading its
// answers, which blocks the main queue) is held back by the pipe itself; no
// command is dropped and their order is kept.
inline constexpr int kMaxWaitingCommands = 64;
inline constexpr size_t kMaxWaitingBytes = size_t{16} << 20;

// Decodes one input line on the reader's thread: the work the line asks of the
// main queue, or an empty function for a line that asks nothing.
using DecodeLine = std::function<MainQueue::Work(const InputLine&)>;

// Starts the background reader of a resident program's standard input. It
// blocks on `fd`, decodes every line in order, posts each line's work to
// `queue`, and at end of input posts the termination step behind the last
// line.
void startInputReader(MainQueue& queue, DecodeLine decode, int fd = 0);

}  // namespace orvane
