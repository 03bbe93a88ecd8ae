// The import commands: the manual import of a chosen export file, and the one-click
// import that opens a browser's export page and starts the import watcher.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle.h"
#include "dispatcher.h"
#include "file_dialogs.h"
#include "import_radar.h"
#include "korvala/expected.h"
#include "korvala/platform/browsers.h"
#include "korvala/smart_import/smart_import.h"
#include "session_state.h"

namespace korvala::desktop {

using ShredFunction = std::function<Expected<void, std::string>(const std::filesystem::path&)>;

// The largest export or backup file the manual import reads: room for a JSON backup of
// a vault of a few hundred thousand items.
inline constexpr std::size_t kImportFileSizeLimit = 256u << 20;

// Null when the user cancels the dialog. The file is shredded only after a successful
// import and when asked; a failed shred only leaves `sourceFileShredded` false.
Expected<std::optional<SmartImportReport>, std::string> manual_smart_import_dialog(
    AppSessionState& state, FileDialogProvider& dialogs, bool shred_source_after_import,
    const ShredFunction& shred);

// The browser's export page for a `sourceId` (any unknown one: Chrome's).
struct ExportPage {
  std::string_view browser_id;
  std::string_view address;
};
ExportPage export_page_for(std::string_view source_id);

// What the one-click import reaches outside the session; tests replace each.
struct ImportRadarLaunch {
  std::function<std::vector<platform::InstalledBrowser>()> detect_browsers;
  std::function<Expected<void, std::string>(std::string_view text)> copy_to_clipboard;
  std::function<Expected<void, std::string>(const std::filesystem::path& program,
                                            const std::vector<std::string>& arguments)>
      start_program;
  std::function<std::vector<std::filesystem::path>()> watch_dirs;
  // Starts the watcher on a thread of its own; false when the thread cannot start.
  std::function<bool(ImportRadarWatch)> start_watcher;
};
ImportRadarLaunch default_import_radar_launch(ConcealedClipboard& clipboard);

// The status text for the user, or "Browser '{sourceId}' was not found on this Windows
// PC." / "Failed to open {name}: {error}".
Expected<std::string, std::string> start_one_click_import_radar_cmd(
    AppHandle& app, const std::shared_ptr<AppSessionState>& state, std::string_view source_id,
    const ImportRadarLaunch& launch);

CommandResult start_one_click_import_radar_cmd_entry(const CommandArgs& args,
                                                     CommandContext& context);
CommandResult manual_smart_import_dialog_entry(const CommandArgs& args, CommandContext& context);

}  // namespace korvala::desktop
