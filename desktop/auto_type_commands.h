// The commands that move a secret out without showing it: the concealed copy and
// auto-type into the window the user came from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "auto_type.h"
#include "concealed_clipboard.h"
#include "dispatcher.h"
#include "session_state.h"
#include "typing_services.h"

namespace korvala::desktop {

inline constexpr std::uint64_t kDefaultClipboardTtlSeconds = 15;
inline constexpr std::string_view kAutoTypeDoneText =
    "Auto-typed cleanly via IME-immune Unicode channel.";
inline constexpr std::string_view kNoTargetWindowText =
    "No target browser or app window focused yet. Click inside the login field first.";
inline constexpr std::string_view kTargetWindowClosedText = "Target window was closed.";
inline constexpr std::string_view kSelfTypingText =
    "Blocked self-typing into Korvala window for safety.";
inline constexpr std::string_view kFocusRefusedText =
    "Target window did not accept focus. Click the input box on the browser once.";
inline constexpr std::string_view kNoTotpCodeText = "No 2FA TOTP code configured on this item.";
// How long the window manager is given to bring the target to front.
inline constexpr std::chrono::milliseconds kActivationWait{65};

Expected<void, std::string> copy_concealed_cmd(AppSessionState& state,
                                               ConcealedClipboard& clipboard,
                                               std::string_view value, std::uint64_t ttl_seconds);

// Types only into the recorded target or another window of its process: after a refused
// activation, a third program in front must not receive the password.
Expected<std::string, std::string> perform_direct_auto_type_cmd(
    AppSessionState& state, TargetWindows& windows, KeyboardInput& keyboard,
    std::string_view item_id, AutoTypeSequence sequence, bool press_enter);

CommandResult copy_concealed_cmd_entry(const CommandArgs& args, CommandContext& context);
CommandResult perform_direct_auto_type_cmd_entry(const CommandArgs& args, CommandContext& context);

}  // namespace korvala::desktop
