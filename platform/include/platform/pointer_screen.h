#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/accessibility.h"

namespace orvane {
class MainQueue;
}

namespace orvane::platform {

// The main screen: the one whose top-left corner is the origin of global
// coordinates.
struct MainScreen {
  double width = 0, height = 0;   // its frame's size in points
  double backingScaleFactor = 1;  // pixels per point
};

// The pointer, the screens it moves on and the clicks it makes, as seen from
// the main queue.
class PointerScreen {
 public:
  virtual ~PointerScreen() = default;

  virtual std::optional<MainScreen> mainScreen() = 0;
  // The pointer in global coordinates with the origin at the bottom-left
  // corner of the main screen, y growing upwards.
  virtual Point mouseLocation() = 0;
  // Calls `onLeftMouseUp` on the main queue for every release of the left
  // button anywhere on the screen: the button that applications see as the
  // left one, after the user's button mapping (a left-handed user's is the
  // physical right button). The click still goes to the window under the
  // pointer. A token for removeMonitor(), or nothing when clicks cannot be
  // watched.
  virtual std::optional<uint64_t> addGlobalLeftMouseUpMonitor(
      std::function<void()> onLeftMouseUp) = 0;
  virtual void removeMonitor(uint64_t token) = 0;
};

// The backend's pointer and screens, serving `queue` (defined once per backend).
std::unique_ptr<PointerScreen> makePointerScreen(MainQueue& queue);

}  // namespace orvane::platform
