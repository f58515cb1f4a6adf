/*
 * Ends the process at once, skipping exit handlers and destructors.
 */
#include "runtime/process.h"

#include <unistd.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace orvane {

void endProcess(int status) {
  // _exit does not flush stdio, so buffered output is written here first.
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  ::_exit(status);
}

}  // namespace orvane
