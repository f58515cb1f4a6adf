#include "x11_display.h"

#include <mutex>
#include <set>

namespace orvane::platform::x11 {
namespace {

thread_local ErrorTrap* currentTrap = nullptr;

std::recursive_mutex& setUpMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

std::mutex lostMutex;
std::set<Display*> lostDisplays;

int handleIOError(Display*) { return 0; }

// Called instead of exit(1) when a connection breaks: returning lets the
// caller see a dead connection (every later request fails) and carry on.
void keepRunningAfterIOError(Display* display, void*) {
  std::lock_guard lock(lostMutex);
  lostDisplays.insert(display);
}

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(handleError);
    XSetIOErrorHandler(handleIOError);
  });
}

}  // namespace

int handleError(Display* display, XErrorEvent*) {
  for (ErrorTrap* trap = currentTrap; trap; trap = trap->outer_) {
    if (trap->display_ == display) {
      trap->failed_ = true;
      break;
    }
  }
  return 0;
}

SetUpLock::SetUpLock() : lock_(setUpMutex()) {}

Display* openDisplay() {
  SetUpLock lock;
  installHandlers();
  Display* display = XOpenDisplay(nullptr);
  if (display) XSetIOErrorExitHandler(display, keepRunningAfterIOError, nullptr);
  return display;
}

bool displayLost(Display* display) {
  std::lock_guard lock(lostMutex);
  return lostDisplays.count(display) != 0;
}

void DisplayCloser::operator()(Display* display) const {
  if (!display) return;
  SetUpLock setUp;  // also keeps the address from being reused before it is forgotten
  XCloseDisplay(display);
  std::lock_guard lock(lostMutex);
  lostDisplays.erase(display);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(currentTrap) {
  currentTrap = this;
}

ErrorTrap::~ErrorTrap() { currentTrap = outer_; }

bool ErrorTrap::failed() {
  XSync(display_, False);
  return failedSoFar();
}

bool ErrorTrap::failedSoFar() const { return failed_ || displayLost(display_); }

}  // namespace orvane::platform::x11
