// The main screen, the pointer and left-button releases anywhere, through
// AppKit. Global monitors need the shared application, which the main queue
// then runs.
#include <unordered_map>

#include "apple_frameworks.h"
#include "platform/pointer_screen.h"
#include "runtime/main_queue.h"

namespace orvane::platform::macos {
namespace {

class NSPointerScreen final : public PointerScreen {
 public:
  explicit NSPointerScreen(MainQueue& queue) : queue_(queue) {
    [[NSApplication sharedApplication] setActivationPolicy:NSApplicationActivationPolicyProhibited];
  }

  ~NSPointerScreen() override {
    @autoreleasepool {
      for (auto& [token, monitor] : monitors_) [NSEvent removeMonitor:monitor];
    }
  }

  std::optional<MainScreen> mainScreen() override {
    @autoreleasepool {
      // The screen with the menu bar, whose bottom-left corner is the origin
      // of the pointer's coordinates: always the first of the list.
      // NSScreen.mainScreen is another one whenever the window with the
      // keyboard focus is on another display, and its height would then turn
      // the pointer's y upside down against the wrong edge.
      NSScreen* screen = [NSScreen screens].firstObject;
      if (!screen) return std::nullopt;
      const NSRect frame = screen.frame;
      return MainScreen{frame.size.width, frame.size.height, screen.backingScaleFactor};
    }
  }

  Point mouseLocation() override {
    @autoreleasepool {
      const NSPoint location = [NSEvent mouseLocation];
      return {location.x, location.y};
    }
  }

  std::optional<uint64_t> addGlobalLeftMouseUpMonitor(std::function<void()> onLeftMouseUp) override {
    @autoreleasepool {
      MainQueue* queue = &queue_;
      id monitor = [NSEvent addGlobalMonitorForEventsMatchingMask:NSEventMaskLeftMouseUp
                                                          handler:^(NSEvent*) {
                                                            queue->post(onLeftMouseUp);
                                                          }];
      if (!monitor) return std::nullopt;
      const uint64_t token = nextToken_++;
      monitors_.emplace(token, monitor);
      return token;
    }
  }

  void removeMonitor(uint64_t token) override {
    @autoreleasepool {
      auto found = monitors_.find(token);
      if (found == monitors_.end()) return;
      [NSEvent removeMonitor:found->second];
      monitors_.erase(found);
    }
  }

 private:
  MainQueue& queue_;
  uint64_t nextToken_ = 1;
  std::unordered_map<uint64_t, id> monitors_;
};

}  // namespace
}  // namespace orvane::platform::macos

namespace orvane::platform {

std::unique_ptr<PointerScreen> makePointerScreen(MainQueue& queue) {
  @autoreleasepool {
    return std::make_unique<macos::NSPointerScreen>(queue);
  }
}

}  // namespace orvane::platform
