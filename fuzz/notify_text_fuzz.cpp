// The text of a posted notification: markup removed and entities decoded. The
// result is never longer than the markup, text without markup or entities is
// kept as it is, and UTF-8 stays UTF-8 (a banner line that is not UTF-8 would
// be dropped).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "notify_text.h"

namespace {

bool isUtf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  orvane::platform::PostedNotification notification;
  notification.appName = input.ConsumeRandomLengthString(32);
  if (input.ConsumeBool()) notification.desktopEntry = input.ConsumeRandomLengthString(32);
  notification.summary = input.ConsumeRandomLengthString(64);
  notification.body = input.ConsumeRemainingBytesAsString();

  const std::string plain = orvane::banner_tap::plainTextFromMarkup(notification.body);
  if (plain.size() > notification.body.size()) std::abort();
  if (notification.body.find_first_of("<&") == std::string::npos && plain != notification.body) {
    std::abort();
  }
  if (isUtf8(notification.body) && !isUtf8(plain)) std::abort();

  const auto banner = orvane::banner_tap::bannerOf(notification);
  if (banner.appName && banner.appName->empty()) std::abort();
  if (banner.body && banner.body->empty()) std::abort();
  if (!banner.body && (!notification.summary.empty() || !plain.empty())) std::abort();
  return 0;
}
