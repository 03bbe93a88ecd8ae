// What commands and session helpers may ask of the application shell: windows by label
// and events to the pages. The Qt shell implements it; tests use a recording fake.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "korvala/platform/capture_protection.h"

namespace korvala::desktop {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kLoginAssistWindow = "login-assist";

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
  // Ends the event loop with that exit status. Any thread.
  virtual void exit(int status) = 0;
};

}  // namespace korvala::desktop
