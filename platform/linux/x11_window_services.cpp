// The addon's services on one XCB session: one display connection for the
// workspace, the window access and the permission.
#include "platform/window_services.h"
#include "x11_windows.h"

namespace orvane::platform {
namespace {

// X11 has no such permission: recording is possible whenever the display can
// be opened.
class X11ScreenRecording final : public ScreenRecording {
 public:
  explicit X11ScreenRecording(std::shared_ptr<x11::Session> session) : session_(std::move(session)) {}
  bool requestAccess() override {
    if (!session_->connection()) return false;
    session_->dropAhead();
    return true;
  }

 private:
  std::shared_ptr<x11::Session> session_;
};

}  // namespace

WindowServices makeWindowServices() {
  auto session = std::make_shared<x11::Session>();
  return {x11::makeWorkspace(session), x11::makeAccessibility(session),
          std::make_unique<X11ScreenRecording>(session)};
}

}  // namespace orvane::platform
