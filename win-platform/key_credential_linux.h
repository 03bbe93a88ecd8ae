// Parts of the Linux quick-unlock backend that tests reach: the polkit gesture, and the
// Secret Service backends built around any gesture check.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "korvala/expected.h"
#include "korvala/platform/key_credential.h"

namespace korvala::platform::linux_backend {

// Our own polkit action; its policy file asks for the user's own password every time.
inline constexpr std::string_view kQuickUnlockActionId = "app.korvala.desktop.quick-unlock";

enum class GestureOutcome { Approved, Dismissed, Refused };
// The error is the system's description of why the check could not run at all.
using GestureCheck = std::function<Expected<GestureOutcome, std::string>()>;

struct PolkitGesture {
  // A fixed path, never a PATH search: whatever answers here decides the gesture.
  std::filesystem::path program = "/usr/bin/pkcheck";
  std::string action_id = std::string(kQuickUnlockActionId);
};

// Runs `pkcheck --action-id <id> --process <our pid> --allow-user-interaction`: exit 0 is
// Approved, 3 (the dialog dismissed) Dismissed, anything else Refused.
Expected<GestureOutcome, std::string> run_polkit_gesture(const PolkitGesture& gesture);

// pkcheck is there and the system bus has a socket; runs nothing.
bool polkit_reachable(const PolkitGesture& gesture);
// A session bus is named and its Secret Service has a default collection. Unlocks and
// creates nothing, so it never prompts.
bool secret_service_reachable();

// Ed25519 keys in the Secret Service, one per credential name; `gesture` runs before each
// create and sign. Supported when `reachable` says so.
std::shared_ptr<KeyCredentialBackend> make_secret_service_key_credentials(
    GestureCheck gesture, std::function<bool()> reachable);
// An AES-256-GCM key in the Secret Service, made on first use, seals the data.
std::shared_ptr<UserDataProtection> make_secret_service_data_protection();

}  // namespace korvala::platform::linux_backend
