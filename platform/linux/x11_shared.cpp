/*
 * Thin helpers over XCB's request-then-reply pattern. The request functions send without waiting
 * and return cookies. The take functions wait for the reply, check its type and format, free it
 * and return plain values, while discard lets the caller give up a cookie instead. Errors from
 * windows that have gone are swallowed, so they read as empty results. Monitors come from RandR
 * when it was asked, with the primary first, and the root window's size is the fallback.
 */
#include "x11_shared.h"

#include <algorithm>
#include <cstdlib>

namespace orvane::platform::x11 {

// Overlap of two rectangles; disjoint ones give zero size at the max corner, e.g. {0,0,100,100}
// with {150,20,50,50} gives left 150, right 100, so {150,20,0,0}.
PixelRect PixelRect::intersect(const PixelRect& other) const {
  const int left = std::max(x, other.x), top = std::max(y, other.y);
  const int right = std::min(x + width, other.x + other.width);
  const int bottom = std::min(y + height, other.y + other.height);
  if (right <= left || bottom <= top) return {left, top, 0, 0};
  return {left, top, right - left, bottom - top};
}

// The delete flag is 0, so the property is left in place; a value longer than the limit is cut
// off, and the remainder is never read.
xcb_get_property_cookie_t requestProperty(xcb_connection_t* connection, xcb_window_t window,
                                          xcb_atom_t property, xcb_atom_t type) {
  // 64 Ki items of 32 bits: more than any list or name a client sets.
  return xcb_get_property(connection, 0, window, property, type, 0, 1u << 16);
}

namespace {

xcb_get_property_reply_t* takeProperty(xcb_connection_t* connection,
                                       xcb_get_property_cookie_t cookie) {
  xcb_generic_error_t* error = nullptr;
  // The reply is null whenever an error is set, so callers only ever see a reply or null.
  xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, &error);
  free(error);  // a window that has gone: the same as no property
  return reply;
}

}  // namespace

std::vector<uint32_t> takeCardinals(xcb_connection_t* connection, xcb_get_property_cookie_t cookie,
                                    xcb_atom_t type) {
  std::vector<uint32_t> items;
  if (xcb_get_property_reply_t* reply = takeProperty(connection, cookie)) {
    // A wrong type or format yields an empty list, the same as an absent property; the length is
    // in bytes, so 8 bytes give 2 cardinals.
    if (reply->type == type && reply->format == 32) {
      const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
      items.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
  }
  return items;
}

std::optional<PropertyText> takeText(xcb_connection_t* connection,
                                     xcb_get_property_cookie_t cookie) {
  std::optional<PropertyText> text;
  if (xcb_get_property_reply_t* reply = takeProperty(connection, cookie)) {
    // Any 8-bit type is accepted and returned alongside the text so the caller can tell encodings
    // apart; an empty property gives an empty string, while nullopt means absent, error or wrong
    // format.
    if (reply->type != XCB_ATOM_NONE && reply->format == 8) {
      const auto* data = static_cast<const char*>(xcb_get_property_value(reply));
      text = PropertyText{std::string(data, static_cast<size_t>(xcb_get_property_value_length(reply))),
                          reply->type};
    }
    free(reply);
  }
  return text;
}

void discard(xcb_connection_t* connection, xcb_get_property_cookie_t cookie) {
  xcb_discard_reply(connection, cookie.sequence);
}

std::vector<xcb_atom_t> internAtoms(xcb_connection_t* connection,
                                    const std::vector<const char*>& names) {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  for (const char* name : names) {
    // Every request goes out before any reply is awaited, so N atoms cost a single round trip.
    cookies.push_back(xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::char_traits<char>::length(name)), name));
  }
  std::vector<xcb_atom_t> atoms;
  atoms.reserve(names.size());
  for (auto cookie : cookies) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    atoms.push_back(reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE});
    free(reply);
  }
  return atoms;
}

void discard(xcb_connection_t* connection, const MonitorsRequest& request) {
  // The monitors cookie exists only when RandR was asked; the root geometry cookie is discarded
  // unconditionally.
  if (request.randr) xcb_discard_reply(connection, request.monitors.sequence);
  xcb_discard_reply(connection, request.root.sequence);
}

std::vector<Monitor> takeNamedMonitors(xcb_connection_t* connection,
                                       const MonitorsRequest& request) {
  std::vector<Monitor> list;
  if (request.randr) {
    xcb_generic_error_t* error = nullptr;
    if (auto* reply = xcb_randr_get_monitors_reply(connection, request.monitors, &error)) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem > 0;
           xcb_randr_monitor_info_next(&it)) {
        const Monitor monitor{{it.data->x, it.data->y, it.data->width, it.data->height},
                              it.data->name};
        // The primary monitor moves to the front while the others keep server order, e.g. A, B
        // (primary), C becomes B, A, C.
        list.insert(it.data->primary ? list.begin() : list.end(), monitor);
      }
      free(reply);
    }
    free(error);  // a server without RandR 1.5: the root window below
  }
  // Always waited on, so the root cookie is consumed even when RandR supplied the monitors.
  xcb_get_geometry_reply_t* root = xcb_get_geometry_reply(connection, request.root, nullptr);
  // The fallback is one monitor at 0,0 the size of the root, with no name.
  if (list.empty() && root) list.push_back({{0, 0, root->width, root->height}, XCB_ATOM_NONE});
  free(root);
  return list;
}

std::vector<PixelRect> takeMonitors(xcb_connection_t* connection, const MonitorsRequest& request) {
  std::vector<PixelRect> rects;
  // Keeps the order from takeNamedMonitors, primary first, and drops the names.
  for (const Monitor& monitor : takeNamedMonitors(connection, request)) {
    rects.push_back(monitor.rect);
  }
  return rects;
}

std::vector<PixelRect> monitors(xcb_connection_t* connection, xcb_window_t root) {
  // Sends and waits at once: one blocking round trip, for callers with nothing to overlap it with.
  return takeMonitors(connection, requestMonitors(connection, root));
}

}  // namespace orvane::platform::x11
