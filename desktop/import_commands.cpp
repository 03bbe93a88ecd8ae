// The manual import and the one-click import with its watcher start.
#include "import_commands.h"

#include <array>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "korvala/common/bounded_file_read.h"
#include "korvala/platform/child_process.h"
#include "korvala/platform/win_security.h"

namespace korvala::desktop {

namespace {

constexpr std::array<std::pair<std::string_view, ExportPage>, 5> kExportPages = {{
    {"edge", {"edge", "edge://wallet/passwords"}},
    {"chrome", {"chrome", "chrome://password-manager/settings"}},
    {"coccoc", {"coccoc", "coccoc://password-manager/settings"}},
    {"brave", {"brave", "brave://password-manager/settings"}},
    {"firefox", {"firefox", "about:logins"}},
}};

constexpr std::uint64_t kExportAddressClipboardSeconds = 45;

}  // namespace

Expected<std::optional<SmartImportReport>, std::string> manual_smart_import_dialog(
    AppSessionState& state, FileDialogProvider& dialogs, bool shred_source_after_import,
    const ShredFunction& shred) {
  touch_activity(state);
  FileDialogRequest request;
  request.mode = FileDialogRequest::Mode::Open;
  request.filter_name = "Credentials Export (.csv, .json)";
  request.filter_extensions = {"csv", "json"};
  const auto chosen = dialogs.choose_file_modal(request);
  if (!chosen) return std::optional<SmartImportReport>();
  auto bytes = read_whole_secret_file(*chosen, kImportFileSizeLimit);
  if (!bytes) return unexpected("Failed to read file: " + bytes.error().message);
  VaultEngineHandle engine = current_vault_engine(state);
  auto report = smart_import_into_vault(*bytes, *engine, false);
  if (!report) return unexpected(vault_error_to_string(report.error()));
  if (shred_source_after_import) report->sourceFileShredded = shred(*chosen).has_value();
  return std::optional<SmartImportReport>(std::move(*report));
}

ExportPage export_page_for(std::string_view source_id) {
  for (const auto& [source, page] : kExportPages) {
    if (source == source_id) return page;
  }
  return kExportPages[1].second;
}

ImportRadarLaunch default_import_radar_launch(ConcealedClipboard& clipboard) {
  ImportRadarLaunch launch;
  launch.detect_browsers = [] { return platform::detect_installed_browsers(); };
  launch.copy_to_clipboard = [&clipboard](std::string_view text) {
    return clipboard.copy(text, kExportAddressClipboardSeconds);
  };
  launch.start_program = [](const std::filesystem::path& program,
                            const std::vector<std::string>& arguments) {
    return platform::start_detached_program(program, arguments);
  };
  launch.watch_dirs = [] { return platform::radar_watch_dirs(); };
  launch.start_watcher = [](ImportRadarWatch watch) {
    try {
      std::thread(run_import_radar_watcher, std::move(watch), default_import_radar_settings())
          .detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  };
  return launch;
}

Expected<std::string, std::string> start_one_click_import_radar_cmd(
    AppHandle& app, const std::shared_ptr<AppSessionState>& state, std::string_view source_id,
    const ImportRadarLaunch& launch) {
  touch_activity(*state);
  const std::vector<platform::InstalledBrowser> browsers = launch.detect_browsers();
  const ExportPage page = export_page_for(source_id);
  const platform::InstalledBrowser* browser = nullptr;
  for (const auto& candidate : browsers) {
    if (candidate.id == page.browser_id) {
      browser = &candidate;
      break;
    }
  }
  if (browser == nullptr) {
    return unexpected("Browser '" + std::string(source_id) + "' was not found on this Windows PC.");
  }
  // In case the browser ignores the page address it is started with.
  (void)launch.copy_to_clipboard(page.address);
  if (auto started = launch.start_program(browser->exePath, {std::string(page.address)});
      !started) {
    return unexpected("Failed to open " + browser->name + ": " + started.error());
  }
  std::string status = "Opened " + browser->name + " (Export URL '" + std::string(page.address) +
                       "' also copied — press Ctrl+L, Ctrl+V if needed). Korvala 0.2s Radar is "
                       "watching Downloads & Desktop!";

  ImportRadarWatch watch;
  watch.app = &app;
  watch.state = state;
  for (const std::filesystem::path& folder : launch.watch_dirs()) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) continue;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
      if (error) break;
      watch.snapshot.insert(it->path());
    }
  }
  watch.start_time = std::chrono::system_clock::now();
  state->import_radar_active.exchange(true);
  // A watcher that cannot start leaves the flag set; the status still goes back.
  (void)launch.start_watcher(std::move(watch));
  return status;
}

CommandResult start_one_click_import_radar_cmd_entry(const CommandArgs& args,
                                                     CommandContext& context) {
  KORVALA_TRY(source_id, args.text("sourceId"));
  KORVALA_TRY(status, start_one_click_import_radar_cmd(
                          context.app, context.state, source_id,
                          default_import_radar_launch(context.services.clipboard)));
  return json_text_result(status);
}

CommandResult manual_smart_import_dialog_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(shred, args.boolean("shredSourceAfterImport"));
  KORVALA_TRY(report, manual_smart_import_dialog(*context.state, context.services.file_dialogs,
                                                 shred, [](const std::filesystem::path& path) {
                                                   return platform::shred_file(path);
                                                 }));
  if (!report) return std::string("null");
  return serialize_smart_import_report(*report);
}

}  // namespace korvala::desktop
