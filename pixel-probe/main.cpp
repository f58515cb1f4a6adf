#include "pixel_probe.h"
#include "runtime/input_reader.h"
#include "runtime/main_queue.h"
#include "runtime/output.h"
#include "runtime/process.h"

int main() {
  using namespace orvane;
  installOutputChannel();
  auto ownedQueue = makeMainQueue();
  MainQueue& queue = *ownedQueue;
  auto capture = platform::makeScreenCapture();
  auto pointer = platform::makePointerScreen(queue);
  pixel_probe::PixelProbe probe(queue, *capture, *pointer,
                                [](std::string_view line) { writeLine(line); });

  startInputReader(queue, [&](const InputLine& line) -> MainQueue::Work {
    auto cmd = pixel_probe::decodeCommand(line);
    if (!cmd) return {};
    return [&probe, cmd = std::move(*cmd)] { probe.handleCommand(cmd); };
  });
  // Idle, the program writes nothing and would not see the host go.
  endWhenHostLeaves(queue);
  // Commands act only on the main queue, which runs from the next line on:
  // the ready line is always first.
  writeLine(pixel_probe::kReadyLine);
  endProcess(queue.run());
}
