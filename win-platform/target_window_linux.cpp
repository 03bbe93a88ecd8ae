// The recorded auto-type target and the window questions about it, over xcb and the
// EWMH properties a window manager keeps on the root window.
#include <xcb/xcb.h>

#include <cstring>
#include <vector>

#include "korvala/platform/target_window.h"
#include "korvala/unicode/unicode.h"
#include "x11_display.h"

namespace korvala::platform {

std::atomic<NativeWindowHandle>& last_target_hwnd() {
  static std::atomic<NativeWindowHandle> window{0};
  return window;
}

std::atomic<std::uint32_t>& last_target_pid() {
  static std::atomic<std::uint32_t> pid{0};
  return pid;
}

namespace {

// What a title buffer of 512 UTF-16 units with its terminator can hold.
constexpr std::size_t kTitleUnits = 511;
// 511 units never take more than 4 bytes each in UTF-8, so this many bytes always hold
// them; a sequence cut at the end of the read lies past the cut.
constexpr std::uint32_t kTitleReadLongs = 512;

std::string cut_title(const std::u32string& code_points) {
  std::string title;
  std::size_t units = 0;
  for (char32_t c : code_points) {
    const std::size_t width = c >= 0x10000 ? 2 : 1;
    if (units + width > kTitleUnits) {
      // Only the high half of the pair fits: an unpaired surrogate reads as U+FFFD.
      if (units < kTitleUnits) unicode::append_utf8(title, unicode::replacement_character);
      break;
    }
    unicode::append_utf8(title, c);
    units += width;
  }
  return title;
}

class X11DesktopWindows final : public DesktopWindows {
 public:
  explicit X11DesktopWindows(std::unique_ptr<x11::Display> display) : display_(std::move(display)) {
    net_active_window_ = display_->atom("_NET_ACTIVE_WINDOW");
    net_supporting_wm_check_ = display_->atom("_NET_SUPPORTING_WM_CHECK");
    net_wm_pid_ = display_->atom("_NET_WM_PID");
    net_wm_name_ = display_->atom("_NET_WM_NAME");
    utf8_string_ = display_->atom("UTF8_STRING");
  }

  NativeWindowHandle get_foreground_window() override {
    if (has_ewmh_window_manager()) {
      auto active = window_property(display_->root(), net_active_window_);
      return active ? *active : 0;
    }
    return focused_top_level();
  }

  std::uint32_t get_window_thread_process_id(NativeWindowHandle window) override {
    auto reply = property(window, net_wm_pid_, XCB_ATOM_CARDINAL, 1);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return 0;
    std::uint32_t pid = 0;
    std::memcpy(&pid, xcb_get_property_value(reply.get()), sizeof pid);
    return pid;
  }

  std::optional<std::string> get_window_text(NativeWindowHandle window) override {
    if (!is_window(window)) return std::nullopt;
    auto name = property(window, net_wm_name_, utf8_string_, kTitleReadLongs);
    bool latin1 = false;
    if (!name || name->type == XCB_ATOM_NONE || name->format != 8) {
      name = property(window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, kTitleReadLongs);
      // STRING is Latin-1; UTF8_STRING and the ASCII part of COMPOUND_TEXT read as UTF-8.
      latin1 = name && name->type == XCB_ATOM_STRING;
    }
    if (!name || name->type == XCB_ATOM_NONE || name->format != 8) return std::string();
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(name.get()));
    const std::string_view text(
        bytes, static_cast<std::size_t>(xcb_get_property_value_length(name.get())));
    std::u32string code_points;
    if (latin1) {
      for (unsigned char byte : text) code_points.push_back(byte);
    } else {
      for (std::size_t at = 0; at < text.size();)
        code_points.push_back(unicode::decode_next(text, at));
    }
    return cut_title(code_points);
  }

  bool is_window(NativeWindowHandle window) override {
    if (window == 0 || window > UINT32_MAX) return false;
    auto* connection = display_->connection();
    return x11::adopt(xcb_get_window_attributes_reply(
               connection, xcb_get_window_attributes(connection, static_cast<xcb_window_t>(window)),
               nullptr)) != nullptr;
  }

  bool set_foreground_window(NativeWindowHandle handle) override {
    if (!is_window(handle)) return false;
    auto* connection = display_->connection();
    const auto window = static_cast<xcb_window_t>(handle);
    if (has_ewmh_window_manager()) {
      xcb_client_message_event_t message{};
      message.response_type = XCB_CLIENT_MESSAGE;
      message.format = 32;
      message.window = window;
      message.type = net_active_window_;
      message.data.data32[0] = 2;  // source: a pager, which window managers obey
      message.data.data32[1] = XCB_CURRENT_TIME;
      xcb_send_event(connection, 0, display_->root(),
                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&message));
    } else {
      const std::uint32_t above = XCB_STACK_MODE_ABOVE;
      xcb_map_window(connection, window);
      xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
      xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    }
    return display_->sync();
  }

 private:
  x11::Reply<xcb_get_property_reply_t> property(NativeWindowHandle window, xcb_atom_t name,
                                                xcb_atom_t type, std::uint32_t longs) {
    if (window == 0 || window > UINT32_MAX || name == XCB_ATOM_NONE)
      return x11::adopt<xcb_get_property_reply_t>(nullptr);
    auto* connection = display_->connection();
    return x11::adopt(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, static_cast<xcb_window_t>(window), name, type, 0, longs),
        nullptr));
  }

  std::optional<xcb_window_t> window_property(NativeWindowHandle window, xcb_atom_t name) {
    auto reply = property(window, name, XCB_ATOM_WINDOW, 1);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
      return std::nullopt;
    xcb_window_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
    return value;
  }

  // An EWMH window manager names a window of its own on the root, which names itself.
  bool has_ewmh_window_manager() {
    auto check = window_property(display_->root(), net_supporting_wm_check_);
    if (!check || *check == 0) return false;
    auto self = window_property(*check, net_supporting_wm_check_);
    return self && *self == *check;
  }

  NativeWindowHandle focused_top_level() {
    auto* connection = display_->connection();
    auto focus =
        x11::adopt(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT)
      return 0;
    xcb_window_t window = focus->focus;
    while (window != display_->root()) {
      auto tree =
          x11::adopt(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
      if (!tree) return 0;
      if (tree->parent == display_->root() || tree->parent == XCB_NONE) return window;
      window = tree->parent;
    }
    return 0;
  }

  std::unique_ptr<x11::Display> display_;
  xcb_atom_t net_active_window_ = XCB_ATOM_NONE;
  xcb_atom_t net_supporting_wm_check_ = XCB_ATOM_NONE;
  xcb_atom_t net_wm_pid_ = XCB_ATOM_NONE;
  xcb_atom_t net_wm_name_ = XCB_ATOM_NONE;
  xcb_atom_t utf8_string_ = XCB_ATOM_NONE;
};

}  // namespace

std::unique_ptr<DesktopWindows> DesktopWindows::open() {
  auto display = x11::Display::open();
  if (!display) return nullptr;
  return std::make_unique<X11DesktopWindows>(std::move(display));
}

std::optional<TargetWindow> last_target_window() {
  const NativeWindowHandle window = last_target_hwnd().load();
  const std::uint32_t pid = last_target_pid().load();
  if (window == 0 || pid == 0) return std::nullopt;
  auto windows = DesktopWindows::open();
  if (!windows || !windows->is_window(window)) return std::nullopt;
  return TargetWindow{windows->get_window_text(window).value_or(std::string()), window, pid};
}

}  // namespace korvala::platform
