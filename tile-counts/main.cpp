/*
 * Passes the command-line arguments, minus the program name, as application names to the Dock
 * badge scan and writes its JSON line.
 */
#include "runtime/output.h"
#include "platform/accessibility.h"
#include "platform/workspace.h"
#include "tile_counts.h"

int main(int argc, char** argv) {
  using namespace orvane;
  installOutputChannel();
  std::vector<std::string> appNames(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto workspace = platform::makeWorkspace();
  auto ax = platform::makeAccessibility();
  writeLine(tile_counts::scanDockBadges(appNames, *workspace, *ax));
  return 0;
}
