#include "banner_tap.h"
#include "platform/accessibility.h"
#include "platform/notification_source.h"
#include "runtime/main_queue.h"
#include "runtime/output.h"
#include "runtime/process.h"
#include "termination_signals.h"

int main() {
  using namespace orvane;
  installOutputChannel();
  auto queue = makeMainQueue();
  banner_tap::endBetweenLinesOnSignals(*queue);
  auto services = platform::makeNotificationServices(*queue);
  auto ax = platform::makeAccessibility();
  banner_tap::BannerTap program(
      *queue, *services.workspaceEvents, *services.source, *ax,
      [](std::string_view line) { writeLine(line); }, [](int status) { endProcess(status); });
  // The program never reads its input: a host that has gone shows only in
  // our output, and quiet times may be long.
  endWhenHostLeaves(*queue);
  program.start();
  endProcess(queue->run());
}
