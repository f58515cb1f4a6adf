// The least a focused-window query costs on X11: two round trips on an open
// XCB connection (the root's _NET_ACTIVE_WINDOW, then one property of that
// window), nothing decoded. With --one, a single round trip (the active
// window alone): what no query can go below. Prints the queries a second over
// about a second.
//   window-query-floor [--one]
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const bool one = argc > 1 && std::strcmp(argv[1], "--one") == 0;
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c)) return 2;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const char* name = "_NET_ACTIVE_WINDOW";
  auto* atom = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  if (!atom) return 2;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  long queries = 0;
  while (Clock::now() - start < std::chrono::seconds(1)) {
    for (int i = 0; i < 100; ++i, ++queries) {
      auto* active = xcb_get_property_reply(
          c, xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
      xcb_window_t window = screen->root;
      if (active && xcb_get_property_value_length(active) == 4)
        std::memcpy(&window, xcb_get_property_value(active), 4);
      free(active);
      if (one) continue;
      free(xcb_get_property_reply(
          c, xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 64), nullptr));
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%.0f\n", queries / seconds);
  free(atom);
  xcb_disconnect(c);
  return 0;
}
