// The shortcut's grab and its filter. The key is found by its XKB name <BKSL>, the key
// that carries the backslash on a US layout, whatever the layout makes of it.
#include "quick_search_shortcut.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <QGuiApplication>
#include <array>

#include "qt_shell.h"

namespace korvala::desktop {

namespace {

constexpr std::uint16_t kModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
// Caps Lock and Num Lock change the reported state: the grab is made with and without each.
constexpr std::uint16_t kIgnoredModifiers = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;

// Null without an application or when Qt runs on a platform other than X11; callers treat both as
// having no X server.
xcb_connection_t* qt_connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// Returns 0 when any step fails. X keycodes start at 8, so 0 cannot be mistaken for a key.
std::uint8_t backslash_keycode(xcb_connection_t* connection) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context) return 0;
  std::uint8_t keycode = 0;
  const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
  if (device >= 0) {
    if (xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context, connection, device,
                                                            XKB_KEYMAP_COMPILE_NO_FLAGS)) {
      const xkb_keycode_t found = xkb_keymap_key_by_name(keymap, "BKSL");
      // Core X requests and events carry keycodes in 8 bits; without the bound, 300 would be cut
      // to 44, a different key.
      if (found != XKB_KEYCODE_INVALID && found <= 255) keycode = static_cast<std::uint8_t>(found);
      xkb_keymap_unref(keymap);
    }
  }
  xkb_context_unref(context);
  return keycode;
}

}  // namespace

// xcb buffers requests, and run_shell ends through _Exit, which runs no destructors that might
// send them.
void flush_display() {
  if (xcb_connection_t* connection = qt_connection()) xcb_flush(connection);
}

bool QuickSearchShortcut::grab(std::function<void(ShortcutState)> handler) {
  xcb_connection_t* connection = qt_connection();
  if (!connection) return false;
  keycode_ = backslash_keycode(connection);
  if (keycode_ == 0) return false;
  handler_ = std::move(handler);
  const xcb_setup_t* setup = xcb_get_setup(connection);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  const std::array<std::uint16_t, 4> extras = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                               XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
  // One refused grab makes the result false, but the loop goes on and the grabs that succeeded
  // stay in place.
  bool grabbed = true;
  for (; screens.rem > 0; xcb_screen_next(&screens)) {
    // A grab matches the modifier state exactly. Control (4) and Shift (1) give 5, so the four
    // grabs per root window use 5, 7, 21 and 23.
    for (std::uint16_t extra : extras) {
      // The checked form lets xcb_request_check wait for the server's verdict on this very
      // request; the error it returns is allocated and must be freed here.
      xcb_void_cookie_t cookie = xcb_grab_key_checked(
          connection, 1, screens.data->root, static_cast<std::uint16_t>(kModifiers | extra),
          keycode_, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      // BadAccess: another client holds it.
      if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
        grabbed = false;
        free(error);
      }
    }
  }
  QCoreApplication::instance()->installNativeEventFilter(this);
  return grabbed;
}

bool QuickSearchShortcut::nativeEventFilter(const QByteArray& event_type, void* message, qintptr*) {
  if (!handler_ || event_type != "xcb_generic_event_t") return false;
  auto* event = static_cast<xcb_generic_event_t*>(message);
  // The top bit marks events sent by another client through SendEvent; masked off, 0x82 reads as
  // 2, a key press.
  const std::uint8_t type = event->response_type & 0x7f;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
  // Press and release events share one layout, so this cast serves both.
  auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
  if (key->detail != keycode_) return false;
  // 0xff drops the mouse button bits above the modifiers. With Num Lock on, 21 reduces to 5 and
  // matches; with Mod1 (8) held as well, 29 reduces to 13 and is passed over.
  if ((key->state & ~kIgnoredModifiers & 0xff) != kModifiers) return false;
  handler_(type == XCB_KEY_PRESS ? ShortcutState::Pressed : ShortcutState::Released);
  return false;
}

}  // namespace korvala::desktop
