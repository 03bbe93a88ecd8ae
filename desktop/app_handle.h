// What commands and session helpers may ask of the application shell: windows by label
// and events to the pages. The Qt shell implements it; tests use a recording fake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app_context.h"
#include "korvala/expected.h"
#include "korvala/platform/capture_protection.h"

namespace korvala::desktop {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kLoginAssistWindow = "login-assist";

// A window's outer position in the screen's device pixels.
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event with a JSON payload ("null" for none) to every page. Any thread.
  virtual void emit_event(std::string_view name, std::string payload_json) = 0;
  // Asks the window with that label to close, when it exists. Any thread.
  virtual void close_window(std::string_view label) = 0;
  // Shows the window and gives it the keyboard focus; false when it does not exist.
  // Main thread only.
  virtual bool show_and_focus(std::string_view label) = 0;
  // The native handle of the window with that label, when it exists. Main thread only.
  virtual std::optional<platform::NativeWindowHandle> native_window(std::string_view label) = 0;
  // Main thread only, like the rest of the window operations below.
  virtual bool has_window(std::string_view label) = 0;
  // Shows the window without activating it; false when it does not exist.
  virtual bool show_without_focus(std::string_view label) = 0;
  // Creates the window with its page under the configuration's label and shows it; an
  // error text when the shell could not make it.
  virtual Expected<void, std::string> create_window(const WindowConfig& config) = 0;
  virtual std::optional<PhysicalPosition> window_position(std::string_view label) = 0;
  virtual bool set_window_position(std::string_view label, PhysicalPosition position) = 0;
  // Ends the event loop with that exit status. Any thread.
  virtual void exit(int status) = 0;
};

}  // namespace korvala::desktop
