#pragma once

#include "runtime/main_queue.h"

namespace orvane::banner_tap {

// Makes SIGTERM and SIGINT end the program between two lines rather than in
// the middle of one: the signals are taken through the main queue, which
// then ends the process by the same signal. Call before any other thread
// starts.
void endBetweenLinesOnSignals(MainQueue& queue);

}  // namespace orvane::banner_tap
