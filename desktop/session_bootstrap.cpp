// Building and writing the session snapshot.
#include "session_bootstrap.h"

#include <system_error>

#include "korvala/json/codec.h"
#include "korvala/json/record.h"
#include "korvala/platform/hardware_vault.h"
#include "path_text.h"

namespace korvala::json {

using korvala::desktop::SessionBootstrapDto;
using korvala::platform::InstalledBrowser;

// Gathers the preferences, the engine's lock state, the quick-unlock flags and the browser list
// into one value and writes it as JSON through the field tables. The builder takes the preferences
// and the engine handle each under its own short lock, then runs the file, platform and browser
// queries with neither of those locks held. The result is a copy that does not follow later
// changes.
inline constexpr FieldSpec<InstalledBrowser> kInstalledBrowserFields[] = {
    required<&InstalledBrowser::id>("id"),
    required<&InstalledBrowser::name>("name"),
    required<&InstalledBrowser::exePath>("exePath"),
    required<&InstalledBrowser::supportsIncognito>("supportsIncognito"),
};
inline constexpr RecordSpec<InstalledBrowser> kInstalledBrowserSpec{"struct InstalledBrowser",
                                                                    kInstalledBrowserFields};
// Stands ahead of the snapshot's table because the installedBrowsers list needs this codec for its
// elements.
template <>
struct Codec<InstalledBrowser> : RecordCodec<InstalledBrowser, &kInstalledBrowserSpec> {};

// An absent keyfilePath is written as null instead of being left out, so the key appears in every
// snapshot.
inline constexpr FieldSpec<SessionBootstrapDto> kSessionBootstrapFields[] = {
    required<&SessionBootstrapDto::vaultPath>("vaultPath"),
    required<&SessionBootstrapDto::vaultExists>("vaultExists"),
    optional<&SessionBootstrapDto::keyfilePath>("keyfilePath").written_as_null_when_absent(),
    required<&SessionBootstrapDto::isUnlocked>("isUnlocked"),
    required<&SessionBootstrapDto::windowsHelloAvailable>("windowsHelloAvailable"),
    required<&SessionBootstrapDto::windowsHelloEnrolled>("windowsHelloEnrolled"),
    required<&SessionBootstrapDto::locale>("locale"),
    required<&SessionBootstrapDto::autoLockMinutes>("autoLockMinutes"),
    required<&SessionBootstrapDto::screenShieldEnabled>("screenShieldEnabled"),
    required<&SessionBootstrapDto::ipcBridgeEnabled>("ipcBridgeEnabled"),
    required<&SessionBootstrapDto::installedBrowsers>("installedBrowsers"),
};
inline constexpr RecordSpec<SessionBootstrapDto> kSessionBootstrapSpec{"struct SessionBootstrapDto",
                                                                       kSessionBootstrapFields};
template <>
struct Codec<SessionBootstrapDto> : RecordCodec<SessionBootstrapDto, &kSessionBootstrapSpec> {};

}  // namespace korvala::json

namespace korvala::desktop {

SessionBootstrapDto build_session_bootstrap(AppSessionState& state) {
  // Asking for a snapshot counts as user activity and so moves the idle time forward.
  touch_activity(state);
  AppPreferences preferences;
  {
    // The whole struct is copied so that the lock can end with this block: current_vault_engine
    // takes another mutex next, and no two may be held at once. One copy also keeps the fields
    // consistent with each other if another thread changes the preferences meanwhile.
    std::lock_guard lock(state.preferences_mutex);
    preferences = state.preferences;
  }
  VaultEngineHandle engine = current_vault_engine(state);
  std::filesystem::path vault_path = path_from_text(preferences.vaultPath);

  SessionBootstrapDto snapshot;
  snapshot.vaultPath = preferences.vaultPath;
  std::error_code ignored;
  // The error_code overload returns false instead of throwing when the path cannot be examined, so
  // false means either a missing file or a failed check.
  snapshot.vaultExists = std::filesystem::exists(vault_path, ignored);
  snapshot.keyfilePath = preferences.keyfilePath;
  snapshot.isUnlocked = vault_engine_is_unlocked(engine);
  snapshot.windowsHelloAvailable = platform::is_windows_hello_available();
  // Asked for the configured vault path, whether or not the engine is unlocked.
  snapshot.windowsHelloEnrolled = platform::has_hardware_token(vault_path);
  snapshot.locale = preferences.locale;
  snapshot.autoLockMinutes = preferences.autoLockMinutes;
  snapshot.screenShieldEnabled = preferences.screenShieldEnabled;
  snapshot.ipcBridgeEnabled = preferences.ipcBridgeEnabled;
  snapshot.installedBrowsers = platform::detect_installed_browsers();
  return snapshot;
}

std::string serialize_session_bootstrap(const SessionBootstrapDto& snapshot) {
  std::string text;
  json::write_json(snapshot, text);
  return text;
}

}  // namespace korvala::desktop
