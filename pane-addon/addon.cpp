// The module's registration and its six functions as the host calls them:
// synchronous, on the calling JavaScript thread, with node-addon-api in its
// mode without C++ exceptions. Arguments and results are converted here; what
// the functions do is window_control.cpp.
#include <napi.h>

#include <mutex>
#include <optional>

#include "platform/window_services.h"
#include "window_control.h"

namespace {

using namespace orvane;

// The module's state, one per process, alive as long as the process (never
// torn down: nothing at exit may depend on the order of destruction). The lock
// only matters when worker threads load the module too: it keeps two
// JavaScript threads from using one display connection at once.
struct Module {
  std::mutex mutex;
  platform::WindowServices services = platform::makeWindowServices();
  platform::ElementRef capturedWindow;
};

Module& module() {
  static Module* const instance = new Module;
  return *instance;
}

// Runs `work` under the module's lock. A failure inside (even running out of
// memory) must not cross into the host as a C++ exception: it gives
// `otherwise`, the same answer as a platform failure.
template <typename Result, typename Work>
Result locked(Result otherwise, Work&& work) {
  try {
    Module& m = module();
    std::lock_guard lock(m.mutex);
    return work(m);
  } catch (...) {
    return otherwise;
  }
}

// Argument `index` as a number. Not a number: the runtime's number-expected
// TypeError is pending and the function stops.
std::optional<double> doubleArgument(const Napi::CallbackInfo& info, size_t index) {
  const double value = info[index].As<Napi::Number>().DoubleValue();
  if (info.Env().IsExceptionPending()) return std::nullopt;
  return value;
}

std::optional<int32_t> int32Argument(const Napi::CallbackInfo& info, size_t index) {
  const int32_t value = info[index].As<Napi::Number>().Int32Value();
  if (info.Env().IsExceptionPending()) return std::nullopt;
  return value;
}

Napi::Value GetFocusedWindow(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  auto record = locked(std::optional<pane_addon::FocusedWindow>(), [](Module& m) {
    return pane_addon::getFocusedWindow(*m.services.workspace, *m.services.accessibility);
  });
  if (!record) return env.Null();
  Napi::Object result = Napi::Object::New(env);
  result.Set("pid", Napi::Number::New(env, static_cast<double>(record->pid)));
  result.Set("title", Napi::String::New(env, record->title));
  result.Set("x", Napi::Number::New(env, record->x));
  result.Set("y", Napi::Number::New(env, record->y));
  result.Set("width", Napi::Number::New(env, record->width));
  result.Set("height", Napi::Number::New(env, record->height));
  return result;
}

Napi::Value CaptureTargetWindow(const Napi::CallbackInfo& info) {
  const bool held = locked(false, [](Module& m) {
    return pane_addon::captureTargetWindow(*m.services.workspace, *m.services.accessibility,
                                           m.capturedWindow);
  });
  return Napi::Boolean::New(info.Env(), held);
}

Napi::Value MoveTargetWindow(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const bool holding = locked(false, [](Module& m) { return m.capturedWindow != nullptr; });
  if (!holding || info.Length() < 2) return Napi::Boolean::New(env, false);
  const auto x = doubleArgument(info, 0);
  if (!x) return Napi::Value();
  const auto y = doubleArgument(info, 1);
  if (!y) return Napi::Value();
  const bool moved = locked(false, [&](Module& m) {
    return pane_addon::moveTargetWindow(*m.services.accessibility, m.capturedWindow, *x, *y);
  });
  return Napi::Boolean::New(env, moved);
}

Napi::Value ReleaseTargetWindow(const Napi::CallbackInfo& info) {
  locked(false, [](Module& m) {
    pane_addon::releaseTargetWindow(m.capturedWindow);
    return true;
  });
  return Napi::Boolean::New(info.Env(), true);
}

Napi::Value MoveWindow(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 3) return Napi::Boolean::New(env, false);
  const auto pid = int32Argument(info, 0);
  if (!pid) return Napi::Value();
  const auto x = doubleArgument(info, 1);
  if (!x) return Napi::Value();
  const auto y = doubleArgument(info, 2);
  if (!y) return Napi::Value();
  const bool moved = locked(false, [&](Module& m) {
    return pane_addon::moveWindow(*m.services.accessibility, *pid, *x, *y);
  });
  return Napi::Boolean::New(env, moved);
}

Napi::Value RequestScreenRecording(const Napi::CallbackInfo& info) {
  const bool granted =
      locked(false, [](Module& m) { return m.services.screenRecording->requestAccess(); });
  return Napi::Boolean::New(info.Env(), granted);
}

// Each function is created without a name and without data, and set on the
// exports under its name, in this order.
Napi::Object Init(Napi::Env env, Napi::Object exports) {
  exports.Set("getFocusedWindow", Napi::Function::New<GetFocusedWindow>(env));
  exports.Set("captureTargetWindow", Napi::Function::New<CaptureTargetWindow>(env));
  exports.Set("moveTargetWindow", Napi::Function::New<MoveTargetWindow>(env));
  exports.Set("releaseTargetWindow", Napi::Function::New<ReleaseTargetWindow>(env));
  exports.Set("moveWindow", Napi::Function::New<MoveWindow>(env));
  exports.Set("requestScreenRecording", Napi::Function::New<RequestScreenRecording>(env));
  return exports;
}

}  // namespace

// The module's two entry points, the only symbols it exports.
extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(
    napi_env env, napi_value exports) {
  return Init(Napi::Env(env), Napi::Object(env, exports));
}

extern "C" __attribute__((visibility("default"))) int32_t node_api_module_get_api_version_v1() {
  return NAPI_VERSION;
}
