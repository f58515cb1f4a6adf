// The banners of a Linux desktop: whatever daemon owns
// org.freedesktop.Notifications on the session bus shows them, and a banner is
// a Notify call to it. The daemon plays the part of Notification Center: its
// name's owner changes are its launches and terminations, and the observer is
// a monitor connection that sees every Notify call on the bus.
#include <systemd/sd-bus.h>

#include <cstring>
#include <map>
#include <vector>

#include "platform/notification_source.h"
#include "sdbus_pump.h"
#include "xcb_activation_watcher.h"

namespace orvane::platform {
namespace {

constexpr const char* kDaemonName = "org.freedesktop.Notifications";
constexpr std::string_view kMonitorCall = "D-Bus monitor";
constexpr std::string_view kLostMessage = "session bus lost";

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;

// The notification in a Notify call (susssasa{sv}i): application name,
// replaced id, icon, summary, body, actions, hints, time-out. Nothing for any
// other message, or one whose arguments cannot be read.
std::optional<PostedNotification> decodeNotify(sd_bus_message* m) {
  if (sd_bus_message_is_method_call(m, kDaemonName, "Notify") <= 0) return std::nullopt;
  if (sd_bus_message_has_signature(m, "susssasa{sv}i") <= 0) return std::nullopt;
  const char *appName, *icon, *summary, *body;
  uint32_t replacesId;
  if (sd_bus_message_read(m, "susss", &appName, &replacesId, &icon, &summary, &body) < 0) {
    return std::nullopt;
  }
  PostedNotification posted{appName, summary, body, std::nullopt};
  if (sd_bus_message_skip(m, "as") < 0) return std::nullopt;
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) return std::nullopt;
  int r;
  while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
    const char* key;
    if (sd_bus_message_read(m, "s", &key) < 0) return std::nullopt;
    const char* contents = nullptr;
    if (std::strcmp(key, "desktop-entry") == 0 &&
        sd_bus_message_peek_type(m, nullptr, &contents) > 0 && contents &&
        std::strcmp(contents, "s") == 0) {
      const char* entry;
      if (sd_bus_message_read(m, "v", "s", &entry) < 0) return std::nullopt;
      posted.desktopEntry = entry;
    } else if (sd_bus_message_skip(m, "v") < 0) {
      return std::nullopt;
    }
    if (sd_bus_message_exit_container(m) < 0) return std::nullopt;
  }
  if (r < 0) return std::nullopt;
  return posted;
}

// Launches, terminations and activations, raised by the bus (the daemon) and
// by the display (activations).
class LinuxWorkspaceEvents final : public WorkspaceEvents {
 public:
  void addObserver(WorkspaceNotification name, Handler handler) override {
    handlers_[name].push_back(std::move(handler));
  }
  void notify(WorkspaceNotification name, const RunningApplication& app) {
    auto handlers = handlers_[name];
    for (auto& handler : handlers) handler(app);
  }
  std::unique_ptr<XcbActivationWatcher> activations;

 private:
  std::map<WorkspaceNotification, std::vector<Handler>> handlers_;
};

class MonitorObserver final : public NotificationObserver {
 public:
  MonitorObserver(MainQueue& queue, BusPtr bus, ObserverCallbacks callbacks,
                  std::function<void()> onLost)
      : bus_(std::move(bus)),
        callbacks_(std::move(callbacks)),
        pump_(
            queue, bus_.get(),
            [this](sd_bus_message* m) {
              if (auto posted = decodeNotify(m)) callbacks_.onPosted(*posted);
            },
            std::move(onLost)) {}

  sd_bus* bus() const { return bus_.get(); }
  BusPump& pump() { return pump_; }

 private:
  BusPtr bus_;
  ObserverCallbacks callbacks_;
  BusPump pump_;
};

class SessionBusSource final : public NotificationSource {
 public:
  SessionBusSource(MainQueue& queue, LinuxWorkspaceEvents& events)
      : queue_(queue), events_(events) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
      lost_ = true;
      return;
    }
    bus_.reset(bus);
    pump_ = std::make_unique<BusPump>(
        queue_, bus, [](sd_bus_message*) {}, [this] { reportLost(); });
    // Also the first round trip: without a bus behind the address it fails.
    const int r = sd_bus_match_signal(bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "NameOwnerChanged",
                                      &SessionBusSource::nameOwnerChanged, this);
    if (r < 0) {
      lost_ = true;
      return;
    }
    pump_->start();
  }

  std::string_view notificationCenterIdentifier() const override { return kDaemonName; }

  std::optional<pid_t> notificationCenterPID() override {
    if (!bus_ || lost_) return std::nullopt;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetConnectionUnixProcessID", &error,
                                     &reply, "s", kDaemonName);
    std::optional<pid_t> pid;
    uint32_t value = 0;
    if (r >= 0 && sd_bus_message_read(reply, "u", &value) >= 0 && value > 0 &&
        value <= 0x7fffffff) {
      pid = static_cast<pid_t>(value);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    pump_->rearm();
    return pid;
  }

  CreatedObserver createObserver(pid_t, ObserverCallbacks callbacks) override {
    const char* address = nullptr;
    if (!bus_ || sd_bus_get_address(bus_.get(), &address) < 0)
      return {{-ENOTCONN, kMonitorCall}, nullptr};
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r < 0) return {{r, kMonitorCall}, nullptr};
    BusPtr owned(bus);
    // A monitor never answers what it sees: the bus drops one that does.
    if ((r = sd_bus_set_address(bus, address)) < 0 || (r = sd_bus_set_monitor(bus, 1)) < 0 ||
        (r = sd_bus_set_bus_client(bus, 1)) < 0 || (r = sd_bus_start(bus)) < 0) {
      return {{r, kMonitorCall}, nullptr};
    }
    auto observer = std::make_unique<MonitorObserver>(
        queue_, std::move(owned), std::move(callbacks), [this] { reportLost(); });
    return {{0, kMonitorCall}, std::move(observer)};
  }

  CallStatus addNotification(NotificationObserver& observer, const ElementRef&,
                             std::string_view) override {
    // Every Notify call, by interface and member: clients such as notify-send
    // address the daemon by its unique name, not by the well-known one.
    auto& monitor = static_cast<MonitorObserver&>(observer);
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(monitor.bus(), &call, "org.freedesktop.DBus",
                                           "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
    if (r >= 0) {
      const char* rule =
          "type='method_call',interface='org.freedesktop.Notifications',member='Notify'";
      r = sd_bus_message_append_strv(
          call, const_cast<char**>(std::vector<const char*>{rule, nullptr}.data()));
    }
    if (r >= 0) r = sd_bus_message_append(call, "u", uint32_t{0});
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (r >= 0) r = sd_bus_call(monitor.bus(), call, 0, &error, nullptr);
    sd_bus_error_free(&error);
    sd_bus_message_unref(call);
    return {r < 0 ? r : 0, kMonitorCall};
  }

  void addToMainLoop(NotificationObserver& observer) override {
    static_cast<MonitorObserver&>(observer).pump().start();
  }
  void removeFromMainLoop(NotificationObserver& observer) override {
    static_cast<MonitorObserver&>(observer).pump().stop();
  }

  void setLostHandler(std::function<void(std::string_view)> handler) override {
    onLost_ = std::move(handler);
    if (lost_) onLost_(kLostMessage);
  }

 private:
  void reportLost() {
    const bool first = !lostReported_;
    lost_ = lostReported_ = true;
    if (first && onLost_) onLost_(kLostMessage);
  }

  static int nameOwnerChanged(sd_bus_message* m, void* self, sd_bus_error*) {
    const char *name, *oldOwner, *newOwner;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
    if (std::strcmp(name, kDaemonName) != 0) return 0;
    auto& source = *static_cast<SessionBusSource*>(self);
    const RunningApplication daemon{0, kDaemonName, std::nullopt};
    // A new owner in place of the old one is a termination, then a launch.
    if (*oldOwner) source.events_.notify(WorkspaceNotification::didTerminateApplication, daemon);
    if (*newOwner) source.events_.notify(WorkspaceNotification::didLaunchApplication, daemon);
    return 0;
  }

  MainQueue& queue_;
  LinuxWorkspaceEvents& events_;
  BusPtr bus_;
  std::unique_ptr<BusPump> pump_;
  bool lost_ = false;
  bool lostReported_ = false;
  std::function<void(std::string_view)> onLost_;
};

}  // namespace

NotificationServices makeNotificationServices(MainQueue& queue) {
  auto events = std::make_unique<LinuxWorkspaceEvents>();
  auto source = std::make_unique<SessionBusSource>(queue, *events);
  events->activations = std::make_unique<XcbActivationWatcher>(
      queue, [&events = *events](const RunningApplication& app) {
        events.notify(WorkspaceNotification::didActivateApplication, app);
      });
  return {std::move(events), std::move(source)};
}

}  // namespace orvane::platform
