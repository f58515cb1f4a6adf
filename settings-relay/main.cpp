#include "common/line_splitter.h"
#include "platform/key_value_store.h"
#include "runtime/main_queue.h"
#include "runtime/output.h"
#include "runtime/process.h"
#include "settings_relay.h"

int main(int argc, char** argv) {
  using namespace orvane;
  using settings_relay::SettingsRelay;
  installOutputChannel();
  // Made before the store, so that it outlives the store's change watch.
  auto queue = makeMainQueue();
  auto store = platform::makeKeyValueStore();
  SettingsRelay relay(*store, *queue, [](std::string_view line) { writeLine(line); });

  // Observing: no further input is read; change lines come from the main
  // queue's loop until the host goes.
  auto observe = [&] {
    relay.handleObserve();
    endProcess(queue->run());
  };

  if (argc > 1) {
    if (relay.handleCommandName(argv[1]) == SettingsRelay::Next::observe) observe();
    endProcess(0);
  }
  // Commands are read on the main thread, each answered before the next line;
  // a host that closes our output while we wait for a line has gone.
  readLines(
      0,
      [&](const InputLine& line) {
        if (relay.handleLine(line) == SettingsRelay::Next::observe) observe();
      },
      LineSplitter::kDefaultMaxLine, /*hostOutput=*/1);
  endProcess(0);
}
