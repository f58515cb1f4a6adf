#pragma once

#include <map>

#include "platform/pointer_screen.h"

namespace orvane::fake {

// A main screen, a pointer and a left button under the test's control.
class FakePointerScreen final : public platform::PointerScreen {
 public:
  std::optional<platform::MainScreen> mainScreen() override { return screen; }
  platform::Point mouseLocation() override { return mouse; }
  std::optional<uint64_t> addGlobalLeftMouseUpMonitor(std::function<void()> handler) override {
    monitors[++lastToken] = std::move(handler);
    return lastToken;
  }
  void removeMonitor(uint64_t token) override { monitors.erase(token); }

  // A left-button release anywhere.
  void click() {
    auto copy = monitors;
    for (auto& [token, handler] : copy) {
      if (monitors.count(token)) handler();
    }
  }

  std::optional<platform::MainScreen> screen = platform::MainScreen{1512, 982, 2.0};
  platform::Point mouse{100.4, 500.6};
  std::map<uint64_t, std::function<void()>> monitors;
  uint64_t lastToken = 0;
};

}  // namespace orvane::fake
