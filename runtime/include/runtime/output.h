#pragma once

#include <string_view>

#include "runtime/main_queue.h"

namespace orvane {

// The JSON line channel to the host. Every message is one line, written whole
// with a single "\n" in one write(2) (continued on partial writes), so the host
// receives it at once and lines never interleave.

// Ignores SIGPIPE so that a host that has gone shows up as EPIPE on the next
// write instead of killing the process. Call once at start-up.
void installOutputChannel();

// Writes `line` and "\n" to `fd`. When the reader has gone (EPIPE) the program
// ends quietly with status 0: there is nobody left to tell.
void writeLine(std::string_view line, int fd = 1);

// Ends `queue` (and with it the program, status 0) once the host has closed
// its end of `fd`. A program with nothing to write would otherwise learn only
// at its next line that nobody listens any more. Output that is no pipe or
// socket (a file, say) cannot be watched and is left alone.
void endWhenHostLeaves(MainQueue& queue, int fd = 1);

}  // namespace orvane
