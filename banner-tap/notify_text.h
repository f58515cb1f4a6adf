#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "event_writer.h"
#include "platform/notification_source.h"

namespace orvane::banner_tap {

// The plain text of a notification body: the simple markup that notification
// daemons accept (<b>, <i>, <u>, <a href="...">, <img .../>) removed, and the
// entities decoded (&amp; &lt; &gt; &quot; &apos; and numeric ones). Anything
// else, including a "<" that opens no such tag and an unknown entity, is kept
// as written.
std::string plainTextFromMarkup(std::string_view markup);

struct Banner {
  std::optional<std::string> appName;
  std::optional<std::string> body;
  bool operator==(const Banner&) const = default;
};

// A posted notification as a banner: the application's name (or, without one,
// its desktop entry), and the summary followed by a line feed and the plain
// body; each present only when not empty.
Banner bannerOf(const platform::PostedNotification& notification);

}  // namespace orvane::banner_tap
