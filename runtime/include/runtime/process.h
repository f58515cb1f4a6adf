#pragma once

namespace orvane {

// Ends the process at once with `status`. Threads blocked on standard input or
// on a display connection are not waited for; all output has already been
// written whole by writeLine(). Sanitizer builds still get their leak check.
[[noreturn]] void endProcess(int status);

}  // namespace orvane
