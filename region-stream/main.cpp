#include "runtime/input_reader.h"
#include "runtime/main_queue.h"
#include "runtime/output.h"
#include "runtime/process.h"
#include "platform/screen_capture.h"
#include "region_stream.h"

int main() {
  using namespace orvane;
  installOutputChannel();
  auto ownedQueue = makeMainQueue();
  MainQueue& queue = *ownedQueue;
  auto capture = platform::makeScreenCapture();
  region_stream::RegionStream program(
      queue, *capture, [](std::string_view line) { writeLine(line); }, [] { endProcess(0); });

  startInputReader(queue, [&](const InputLine& line) -> MainQueue::Work {
    auto command = region_stream::decodeCommand(line);
    if (!command) return {};
    return [&program, command = std::move(*command)] { program.handleCommand(command); };
  });
  // Idle, the program writes nothing and would not see the host go.
  endWhenHostLeaves(queue);
  // Commands act only on the main queue, which runs from the next line on:
  // the ready line is always first.
  writeLine(region_stream::kReadyLine);
  endProcess(queue.run());
}
