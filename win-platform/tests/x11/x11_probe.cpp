// A stand-in X client for the X tests: a target window that reports the text it receives
// decoded as real clients decode it (re-reading the keymap when it changes, following
// Lock), and small tools that press keys, report the active window, hold the shortcut
// grab, and iconify or close windows.
//
//   x11_probe window [--title TEXT] [--no-pid]   prints "window ID", then "key HEX" per
//                                                decoded key; stdin: sync, iconify, quit
//   x11_probe active                             prints the active (or focused) window
//   x11_probe keys COMBO...                      XTest, e.g. Control_L+Shift_L+<BKSL>
//   x11_probe grab                               Ctrl+Shift+<BKSL> grabbed until stdin ends
//   x11_probe iconify ID | close ID | activate ID
//   x11_probe click ID                           XTest left click at the window's centre
//   x11_probe tree                               "ID PARENT PID MAPPED STATE" per window, with
//                                                STATE the ICCCM WM_STATE (or -1 without)
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
// xkb.h names a member `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Shared by all the helpers below, which use both globals unchecked: connect() must have run
// first, as main ensures before it picks a command.
xcb_connection_t* connection = nullptr;
xcb_screen_t* screen = nullptr;

// Exits with 2, so a caller can tell it from the 1 that run_window returns on a lost connection.
// As it never returns, callers can use a reply or end a non-void function right after it.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "x11_probe: %s\n", why.c_str());
  std::exit(2);
}

// The null name makes xcb take the display from DISPLAY and store its screen number in `number`.
// xcb_connect returns a connection object even on failure, hence the explicit error check.
void connect() {
  int number = 0;
  connection = xcb_connect(nullptr, &number);
  if (xcb_connection_has_error(connection)) fail("no X display");
  auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // Roots can only be stepped through one by one: display ":0.1" gives number 1, so one step leads
  // to the second screen.
  for (int i = 0; i < number; ++i) xcb_screen_next(&it);
  screen = it.data;
}

// Costs a round trip per call. The 0 asks the server to create an unknown name, so a missing reply
// means the request itself failed, not that nobody has used the atom yet.
xcb_atom_t atom(const char* name) {
  auto* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
  if (!reply) fail(std::string("no atom ") + name);
  const xcb_atom_t value = reply->atom;
  std::free(reply);
  return value;
}

// Reads one 32-bit item, as the requested length counts 4-byte units. A property that is absent or
// of another type comes back with no value, and a vanished window with no reply; both give 0.
xcb_window_t window_property(xcb_window_t window, xcb_atom_t name) {
  auto* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, name, XCB_ATOM_WINDOW, 0, 1), nullptr);
  xcb_window_t value = 0;
  if (reply && xcb_get_property_value_length(reply) >= 4)
    std::memcpy(&value, xcb_get_property_value(reply), 4);
  std::free(reply);
  return value;
}

// The root's property must name a window that carries the same property naming itself. That second
// look rejects a value left on the root by a manager that has since ended, whose window is gone.
bool has_window_manager() {
  const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
  const xcb_window_t wm = window_property(screen->root, check);
  return wm != 0 && window_property(wm, check) == wm;
}

// The event goes to the root while `message.window` names the window it is about. The substructure
// masks are what a window manager selects on the root, so it receives the message. This only
// flushes; callers that need the server to have processed it add a round trip.
void send_to_root(xcb_window_t window, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1 = 0) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = type;
  message.data.data32[0] = d0;
  message.data.data32[1] = d1;
  xcb_send_event(connection, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection);
}

void iconify(xcb_window_t window) {
  send_to_root(window, atom("WM_CHANGE_STATE"), 3 /* IconicState */);
  // The reply is thrown away; waiting for it proves the server has processed the requests sent
  // before it, so the process may exit or report. It doesn't prove that the window manager has
  // acted yet.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// Asks the window's own program to close it, as a title bar button would. The server destroys
// nothing here; a probe window reacts in run_window by exiting with 0.
void close_window(xcb_window_t window) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = atom("WM_PROTOCOLS");
  message.data.data32[0] = atom("WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty event mask the server delivers to the client that created the window, whatever
  // events it selected.
  xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&message));
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// Asks for the window to come to the front as a user's action would (source 2); without a
// window manager the focus is set directly.
void activate(xcb_window_t window) {
  if (has_window_manager()) {
    send_to_root(window, atom("_NET_ACTIVE_WINDOW"), 2, XCB_CURRENT_TIME);
  } else {
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
  }
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// XTest moves the pointer in root coordinates, so the centre is worked out inside the window and
// then translated. A 320x200 window without a border whose corner is at 10,10 on the root gives
// 160,100 and then 170,110. The press goes to whatever is on top at that point.
void click(xcb_window_t window) {
  auto* geometry =
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
  if (!geometry) fail("no such window");
  auto* at = xcb_translate_coordinates_reply(
      connection,
      xcb_translate_coordinates(connection, window, screen->root,
                                static_cast<std::int16_t>(geometry->width / 2),
                                static_cast<std::int16_t>(geometry->height / 2)),
      nullptr);
  std::free(geometry);
  if (!at) fail("no such window");
  // The motion must come before the button events, which carry no position and act where the
  // pointer is. Detail 0 means absolute motion; in the button events the detail is the button
  // number.
  xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root, at->dst_x,
                      at->dst_y, 0);
  std::free(at);
  xcb_test_fake_input(connection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// `missing` is 64 bits wide so that it can hold -1 as well as any 32-bit value. The final cast
// turns -1 into 4294967295, which print_tree casts back to -1 for the state. `type` has to match
// the property's stored type, or the property counts as missing.
std::uint32_t cardinal_property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                std::int64_t missing) {
  auto* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, name, type, 0, 1), nullptr);
  std::int64_t value = missing;
  if (reply && xcb_get_property_value_length(reply) >= 4) {
    std::uint32_t raw = 0;
    std::memcpy(&raw, xcb_get_property_value(reply), 4);
    value = raw;
  }
  std::free(reply);
  return static_cast<std::uint32_t>(value);
}

// Every window below the root, parents before children, for tests that look for where a
// program's windows ended up (a tray icon docked in a tray host, an iconified window).
void print_tree(xcb_window_t window, xcb_window_t parent, xcb_atom_t pid_atom,
                xcb_atom_t state_atom) {
  auto* attributes = xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, window), nullptr);
  if (!attributes) return;  // closed meanwhile
  // Viewable also requires every ancestor to be mapped: a mapped window inside an unmapped frame
  // prints 0.
  const bool mapped = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(attributes);
  const std::uint32_t pid = cardinal_property(window, pid_atom, XCB_ATOM_CARDINAL, 0);
  // The atom is passed twice because WM_STATE is both the property's name and its type.
  const auto state =
      static_cast<std::int32_t>(cardinal_property(window, state_atom, state_atom, -1));
  std::printf("%u %u %u %d %d\n", window, parent, pid, mapped ? 1 : 0, state);
  auto* children = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
  if (!children) return;
  const xcb_window_t* list = xcb_query_tree_children(children);
  const int count = xcb_query_tree_children_length(children);
  // Each child prints its own line before going deeper, which gives the parents-first order.
  // `children` owns the list, so it is freed only after the loop.
  for (int i = 0; i < count; ++i) print_tree(list[i], window, pid_atom, state_atom);
  std::free(children);
}

// The keyboard as a client sees it: the keymap read again on every map change, the
// modifier and group state from the server's state events.
struct Keyboard {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  std::int32_t device = -1;
  // The server assigns this event code when the extension is set up. Zero means not set up, and
  // handle() then claims no events.
  std::uint8_t first_event = 0;

  // Pass false when no event loop follows, as run_keys and run_grab do: they read the keymap once
  // and need no change events.
  void setup(bool select_events) {
    if (!xkb_x11_setup_xkb_extension(
            connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &first_event, nullptr)) {
      fail("no XKB");
    }
    device = xkb_x11_get_core_keyboard_device_id(connection);
    reload();
    if (!select_events) return;
    const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY |
                                 XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    const std::uint16_t map_parts =
        XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
        XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
        XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    // `events` is given both as the set to change and as the set to select in full, so no
    // per-event details are needed. The map parts are likewise named twice, as affected and as
    // wanted.
    xcb_xkb_select_events(connection, static_cast<xcb_xkb_device_spec_t>(device), events, 0, events,
                          map_parts, map_parts, nullptr);
    xcb_flush(connection);
  }

  // Builds the new keymap and state before releasing the old ones. The state is read from the
  // server, so modifiers held or locked during a keymap change aren't lost. On the first call
  // there is nothing to release.
  void reload() {
    xkb_keymap* fresh =
        xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_state* fresh_state =
        fresh ? xkb_x11_state_new_from_device(fresh, connection, device) : nullptr;
    if (!fresh_state) fail("cannot read the keymap");
    if (state) xkb_state_unref(state);
    if (keymap) xkb_keymap_unref(keymap);
    keymap = fresh;
    state = fresh_state;
  }

  // True for the XKB events, which it has handled.
  bool handle(const xcb_generic_event_t* event) {
    // The top bit marks events sent by another client and is masked off. All XKB events share one
    // code, so the kind is told by the second byte, which `Any` exposes.
    if (first_event == 0 || (event->response_type & 0x7f) != first_event) return false;
    struct Any {
      std::uint8_t response_type, xkb_type;
      std::uint16_t sequence;
      xcb_timestamp_t time;
      std::uint8_t device_id;
    };
    const auto* any = reinterpret_cast<const Any*>(event);
    if (any->xkb_type == XCB_XKB_NEW_KEYBOARD_NOTIFY || any->xkb_type == XCB_XKB_MAP_NOTIFY) {
      reload();
    } else if (any->xkb_type == XCB_XKB_STATE_NOTIFY) {
      const auto* s = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
      // Takes the server's own modifier and group values instead of deriving them from key
      // presses, so Lock or a group changed while another window had the focus is still followed.
      xkb_state_update_mask(state, s->baseMods, s->latchedMods, s->lockedMods, s->baseGroup,
                            s->latchedGroup, s->lockedGroup);
    }
    return true;
  }

  // Accepts a key by position, as <BKSL>, or by keysym name, as Control_L. Both are resolved in
  // the keymap of the last reload().
  xcb_keycode_t keycode_of(const std::string& name) {
    // "<BKSL>" has 6 characters, so substr(1, 4) yields BKSL. A bare "<>" is too short and is
    // tried as a keysym name instead.
    if (name.size() > 2 && name.front() == '<' && name.back() == '>') {
      const xkb_keycode_t keycode =
          xkb_keymap_key_by_name(keymap, name.substr(1, name.size() - 2).c_str());
      if (keycode == XKB_KEYCODE_INVALID) fail("no key " + name);
      return static_cast<xcb_keycode_t>(keycode);
    }
    const xkb_keysym_t keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
    if (keysym == XKB_KEY_NoSymbol) fail("no keysym " + name);
    // Looks only at the first layout without modifiers, and the lowest matching keycode wins. A
    // symbol that needs Shift isn't found this way; name Shift_L and the base key in the combo.
    for (xkb_keycode_t k = xkb_keymap_min_keycode(keymap); k <= xkb_keymap_max_keycode(keymap);
         ++k) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap, k, 0, 0, &syms) > 0 && syms[0] == keysym) {
        return static_cast<xcb_keycode_t>(k);
      }
    }
    fail("no key for " + name);
  }
};

// Keeps decoded text on one line even when it holds a newline or control character: the UTF-8
// bytes of é become "c3a9". The loop variable is unsigned so that bytes above 127 index `digits`
// correctly.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

int run_window(int argc, char** argv) {
  std::string title = "Korvala X probe";
  bool with_pid = true;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    // A --title without a value fails this test and ends in the unknown option error.
    if (arg == "--title" && i + 1 < argc) {
      title = argv[++i];
    } else if (arg == "--no-pid") {
      with_pid = false;
    } else {
      fail("unknown option " + arg);
    }
  }
  Keyboard keyboard;
  keyboard.setup(true);
  const xcb_window_t window = xcb_generate_id(connection);
  // Structure events bring the MapNotify on which the handler below asks for the focus. Client
  // messages such as the close request arrive without any mask.
  const std::uint32_t mask =
      XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE;
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 320, 200, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
  const xcb_atom_t utf8 = atom("UTF8_STRING");
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), utf8, 8,
                      title.size(), title.data());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, utf8, 8,
                      title.size(), title.data());
  if (with_pid) {
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
  }
  const xcb_atom_t protocols = atom("WM_PROTOCOLS");
  const xcb_atom_t delete_window = atom("WM_DELETE_WINDOW");
  // Announces that the window understands the delete message, so a window manager asks it to close
  // rather than cutting its connection.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1,
                      &delete_window);
  // Accepts focus (ICCCM input hint), so window managers give it the keyboard.
  const std::uint32_t hints[9] = {1, 1, 0, 0, 0, 0, 0, 0, 0};
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS,
                      XCB_ATOM_WM_HINTS, 32, 9, hints);
  xcb_map_window(connection, window);
  xcb_flush(connection);

  // The parent reads this line to learn the id. Output to a pipe is buffered, so it needs the
  // flush; the window may not be on screen yet.
  std::printf("window %u\n", window);
  std::fflush(stdout);

  auto handle = [&](xcb_generic_event_t* event) {
    const std::uint8_t type = event->response_type & 0x7f;
    // Keyboard events come first so that a later key press in the queue is decoded with the keymap
    // and state then in force. The empty branch still reaches the free at the end.
    if (keyboard.handle(event)) {
    } else if (type == XCB_MAP_NOTIFY) {
      // Shown: ask for the keyboard as a program the user just started gets it.
      if (has_window_manager()) {
        send_to_root(window, atom("_NET_ACTIVE_WINDOW"), 2);
      } else {
        // Done on MapNotify and not right after mapping, since the server refuses the focus to a
        // window that isn't viewable.
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
        xcb_flush(connection);
      }
    } else if (type == XCB_KEY_PRESS) {
      const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
      char text[64] = {};
      xkb_state_key_get_utf8(keyboard.state, key->detail, text, sizeof text);
      // Keys that yield no text, such as Shift alone, print nothing.
      if (text[0]) std::printf("key %s\n", hex(text).c_str());
      std::fflush(stdout);
    } else if (type == XCB_CLIENT_MESSAGE) {
      const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
      if (message->type == protocols && message->data.data32[0] == delete_window) std::exit(0);
    }
    std::free(event);
  };

  std::string line;
  pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  // The queue is drained before each poll. Waiting for a reply, as the commands and the handler
  // do, can move events from the socket into xcb's own queue, where poll can't see them and would
  // sleep on.
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) handle(event);
    if (xcb_connection_has_error(connection)) return 1;
    if (poll(fds, 2, -1) < 0) continue;
    // A hangup counts too: when the parent closes the pipe, read returns 0 and the probe ends.
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char c = 0;
      // Reads a byte at a time without stdio, so no input hides in a buffer that poll doesn't know
      // of.
      const ssize_t got = read(STDIN_FILENO, &c, 1);
      if (got <= 0) return 0;
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      if (line == "sync") {
        // Everything sent to this client before the reply is queued ahead of it.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) handle(event);
        // Printed after the key lines of the events just drained, so a reader that stops at
        // "synced" has them all.
        std::printf("synced\n");
      } else if (line == "iconify") {
        iconify(window);
        // Says that the request has reached the server, not that the window is already iconified.
        std::printf("done\n");
      } else if (line == "quit") {
        return 0;
      }
      std::fflush(stdout);
      line.clear();
    }
  }
}

// Each argument is one combo, pressed left to right and fully released before the next.
int run_keys(int argc, char** argv) {
  Keyboard keyboard;
  keyboard.setup(false);
  for (int i = 0; i < argc; ++i) {
    std::vector<xcb_keycode_t> keys;
    std::string combo = argv[i];
    // "Control_L+Shift_L+<BKSL>" has its plus signs at 9 and 17, so the parts start at 0, 10 and
    // 18. For the last part `plus` is npos and the huge length is cut at the string's end. All
    // names are resolved before the first press, so an unknown one leaves no key held.
    for (std::size_t start = 0;;) {
      const std::size_t plus = combo.find('+', start);
      keys.push_back(keyboard.keycode_of(combo.substr(start, plus - start)));
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
    for (xcb_keycode_t k : keys)
      xcb_test_fake_input(connection, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // Releases in reverse, so the modifiers stay down until the main key is up.
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
      xcb_test_fake_input(connection, XCB_KEY_RELEASE, *k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
  }
  // Also sends what xcb still holds in its buffer; exiting without it could lose the last key
  // events.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  return 0;
}

int run_grab() {
  Keyboard keyboard;
  keyboard.setup(false);
  const xcb_keycode_t key = keyboard.keycode_of("<BKSL>");
  const std::uint16_t base = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
  const std::uint16_t lock = XCB_MOD_MASK_LOCK, num_lock = XCB_MOD_MASK_2;
  // A key grab matches the exact modifier state, so Caps Lock or Num Lock would defeat a single
  // one. Control (4) and Shift (1) give 5, and the four grabs use 5, 7, 21 and 23.
  for (std::uint16_t extra :
       {std::uint16_t{0}, lock, num_lock, static_cast<std::uint16_t>(lock | num_lock)}) {
    // The checked form waits for the server's verdict on each grab; a combination already held by
    // another client comes back as an error.
    auto* error = xcb_request_check(
        connection,
        xcb_grab_key_checked(connection, 1, screen->root, static_cast<std::uint16_t>(base | extra),
                             key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    if (error) fail("the grab is taken");
  }
  std::printf("grabbed\n");
  std::fflush(stdout);
  char c;
  // Input is discarded; only its end matters. The grabs belong to the connection and vanish when
  // the process exits.
  while (read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    fail("usage: x11_probe window|active|keys|grab|iconify|close|activate|click|tree ...");
  const std::string command = argv[1];
  connect();
  if (command == "window") return run_window(argc - 2, argv + 2);
  if (command == "keys") return run_keys(argc - 2, argv + 2);
  if (command == "grab") return run_grab();
  if (command == "active") {
    xcb_window_t active = 0;
    // Prints 0 when the manager names no active window. Without a manager the raw focus is
    // printed, which can also be 0 for none or 1 for "follows the pointer", neither being a
    // window.
    if (has_window_manager()) {
      active = window_property(screen->root, atom("_NET_ACTIVE_WINDOW"));
    } else {
      auto* focus = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
      if (focus) active = focus->focus;
      std::free(focus);
    }
    std::printf("%u\n", active);
    return 0;
  }
  if (command == "tree") {
    print_tree(screen->root, 0, atom("_NET_WM_PID"), atom("WM_STATE"));
    return 0;
  }
  // With a missing or extra argument these commands fall through to the unknown command error.
  if ((command == "iconify" || command == "close" || command == "activate" || command == "click") &&
      argc == 3) {
    // Base 0 accepts decimal ids, as this tool prints them, and hexadecimal ones with 0x.
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[2], nullptr, 0));
    if (command == "iconify") iconify(window);
    if (command == "close") close_window(window);
    if (command == "activate") activate(window);
    if (command == "click") click(window);
    return 0;
  }
  fail("unknown command " + command);
}
