// Where a resident program's standard-input reader runs: a background thread
// of its own on Linux; on macOS the global dispatch queue of quality of service
// user-initiated, as the programs there have always read their input.
#pragma once

#include <functional>

namespace orvane {

// Runs `reader` once in the background and returns at once. The reader may
// block for the life of the process; nothing waits for it to finish.
void runReader(std::function<void()> reader);

}  // namespace orvane
