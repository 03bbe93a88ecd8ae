// The one-click login command and the plain "open this address" command, with the pure
// builders of what they start: database clients and SSH sessions in a terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatcher.h"
#include "korvala/expected.h"
#include "korvala/platform/child_process.h"
#include "korvala/tools/smart_login.h"
#include "program_launcher.h"

namespace korvala::desktop {

inline constexpr std::string_view kNoLoginTargetText =
    "No URL, host, or SSID available for 1-Click Login.";
inline constexpr std::string_view kWebOpenedText =
    "Opened browser & launched Floating Login Assist Pill.";
inline constexpr std::string_view kWebAdminOpenedText =
    "Opened Database Web Admin & Floating Login Assist Pill.";
inline constexpr std::string_view kSshKeyLoadedText =
    "SSH key loaded into OpenSSH Agent RAM (30s TTL, 0 bytes on disk) & Terminal opened.";
inline constexpr std::string_view kSshPasswordCopiedText =
    "SSH Terminal opened (password ready in 15s concealed clipboard).";
inline constexpr std::string_view kMongoPasswordCopiedSuffix =
    " (password ready in 15s concealed clipboard)";
inline constexpr std::string_view kSshHostEmptyText = "SSH host is empty.";
inline constexpr std::string_view kWifiSsidEmptyText = "Wi-Fi SSID is empty.";
inline constexpr std::string_view kOnlyWebUrlsText = "Only http/https URLs are permitted.";
inline constexpr std::uint64_t kLoginPasswordClipboardSeconds = 15;

// What a terminal is asked to run. Passwords travel in the environment only, never as
// an argument: every local user can read a running program's arguments.
struct TerminalCommand {
  std::vector<std::string> arguments;
  std::vector<platform::EnvironmentPair> environment;
  // mongosh asks for the password itself: it goes to the concealed clipboard.
  bool password_to_clipboard = false;
};

TerminalCommand database_client_command(const DatabaseCliAction& action, std::string_view password);

// "mongodb://" [user "@"] host ":" port "/" database, user and database percent-encoded,
// an IPv6 host in brackets, never a password.
std::string mongodb_connection_string(std::string_view host, std::int32_t port,
                                      std::string_view username, std::string_view database);

// White space, control characters or any of ' " ` $ ; & | < > ( ) \.
bool has_shell_hazard(std::string_view text);

// Why a host, user or jump host (all trimmed) may not be handed to ssh, or none. None may
// pass as an option; with a jump host, OpenSSH hands host and jump host to a shell.
std::optional<std::string> ssh_refusal(std::string_view host, std::string_view username,
                                       std::string_view jump_host);

// "ssh" ["-J" jump] ["-p" port] "--" [user "@"] host, from trimmed texts.
std::vector<std::string> ssh_arguments(std::string_view host, std::int32_t port,
                                       std::string_view username, std::string_view jump_host);

// CR LF pairs as LF, and a final LF.
SecretText ssh_agent_key_text(std::string_view key);

Expected<std::string, std::string> trigger_one_click_login_cmd(
    const std::shared_ptr<AppSessionState>& state, AppHandle& app, PlatformServices& services,
    std::string_view item_id, std::optional<std::string_view> browser_id, bool incognito);

Expected<void, std::string> open_external_website_cmd(ProgramLauncher& programs,
                                                      std::string_view url);

CommandResult trigger_one_click_login_cmd_entry(const CommandArgs& args, CommandContext& context);
CommandResult open_external_website_cmd_entry(const CommandArgs& args, CommandContext& context);

}  // namespace korvala::desktop
