// The shared xcb connection helpers of the X11 platform services.
#include "x11_display.h"

namespace korvala::platform::x11 {

std::unique_ptr<Display> Display::open() {
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::unique_ptr<Display>(new Display(connection, screens.data->root));
}

Display::~Display() { xcb_disconnect(connection_); }

bool Display::broken() const noexcept { return xcb_connection_has_error(connection_) != 0; }

xcb_atom_t Display::atom(std::string_view name) {
  auto reply = adopt(xcb_intern_atom_reply(
      connection_,
      xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
      nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

bool Display::flush_and_check() {
  xcb_flush(connection_);
  bool failed = false;
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    if (event->response_type == 0) failed = true;
    std::free(event);
  }
  return !failed && !broken();
}

bool Display::sync() {
  auto reply =
      adopt(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  bool failed = !reply;
  // Errors of unchecked requests arrive as events with response type 0; nothing else is
  // selected on this connection, so whatever is queued can be dropped.
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    if (event->response_type == 0) failed = true;
    std::free(event);
  }
  return !failed && !broken();
}

}  // namespace korvala::platform::x11
