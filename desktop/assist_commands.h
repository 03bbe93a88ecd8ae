// The Login Assist window beside a browser after a one-click web login: opening and
// moving it, the session record its page polls, and closing it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app_handle.h"
#include "dispatcher.h"
#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "session_state.h"
#include "typing_services.h"

namespace korvala {
namespace json {
class Writer;
}
}  // namespace korvala

namespace korvala::desktop {

inline constexpr std::string_view kAssistSessionUpdatedEvent = "assist-session-updated";
inline constexpr std::string_view kOpenAssistFailedPrefix = "Could not open Login Assist Pill: ";

// What the page shows. The url, user name and code come from the sealed part and stay in
// wiping memory.
struct ActiveLoginAssistSession {
  std::string itemId;
  std::string title;
  std::string domainHost;
  SecretText url;
  SecretText username;
  bool hasPassword = false;
  bool hasTotp = false;
  std::optional<SecretText> totpCode;
  std::optional<std::uint64_t> totpRemaining;
  bool isTwoStepFlow = false;
  std::string targetWindowTitle;
};

// The keys in the record's order.
void write_active_login_assist_session(json::Writer& writer,
                                       const ActiveLoginAssistSession& session);

// 460 x 196 at (48, 56), fixed, frameless, on top, off the taskbar, never focused.
WindowConfig login_assist_window_config();

// Shows the existing window where it stands and tells its page to read again, or makes a
// new one. Called on the main thread after the active item was set.
Expected<void, std::string> open_login_assist_window(AppHandle& app);

// Moves the window by device pixels; without the window nothing happens.
void move_assist_window_by(AppHandle& app, std::int32_t dx, std::int32_t dy);

// Null (none) for no active item and for any failure reading it, a locked vault included.
std::optional<ActiveLoginAssistSession> get_active_login_assist_cmd(AppSessionState& state,
                                                                    TargetWindows& windows);

void close_login_assist_cmd(AppSessionState& state, AppHandle& app);

CommandResult move_assist_window_by_entry(const CommandArgs& args, CommandContext& context);
CommandResult get_active_login_assist_cmd_entry(const CommandArgs& args, CommandContext& context);
CommandResult close_login_assist_cmd_entry(const CommandArgs& args, CommandContext& context);

}  // namespace korvala::desktop
