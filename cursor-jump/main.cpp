#include <unistd.h>

#include "cursor_jump.h"
#include "platform/pointer_warp.h"

namespace {

void writeError(std::string_view text) { (void)!::write(2, text.data(), text.size()); }

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane;
  auto target = cursor_jump::parseArguments(argc, argv);
  if (!target) {
    writeError(cursor_jump::kUsage);
    return 1;
  }
  if (platform::warpPointer(target->x, target->y) == platform::WarpResult::noDisplay) {
    // A move that did not happen must not look like success.
    writeError("cursor-jump: cannot open the display\n");
    return 2;
  }
  return 0;
}
