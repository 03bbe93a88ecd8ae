// The desktop program's body: preferences, the session state, the platform services, the
// CLI bridge switch, the shell configuration and the window event loop.
#include "program.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <QByteArray>
#include <QtGlobal>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app_context.h"
#include "cli_bridge_server.h"
#include "korvala/platform/display_session.h"
#include "korvala/tools/breach_lookup.h"
#include "path_text.h"
#include "platform_adapters.h"
#include "platform_services.h"
#include "preferences.h"
#include "session_commands.h"
#include "session_state.h"
#include "shell/qt_file_dialogs.h"
#include "shell/qt_shell.h"
#include "shell/qt_wipe_timers.h"

namespace korvala::desktop {

namespace {

// Chromium's helpers and the libraries under the shell write to the inherited standard
// error; the program prints nothing, so fd 2 goes to /dev/null and this duplicate is
// kept for the fatal start-up texts only.
int fatal_output = -1;

void silence_standard_error() {
  fatal_output = ::dup(STDERR_FILENO);
  if (fatal_output >= 0) ::fcntl(fatal_output, F_SETFD, FD_CLOEXEC);
  int null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_device >= 0) {
    ::dup2(null_device, STDERR_FILENO);
    ::close(null_device);
  }
}

[[noreturn]] void die(std::string_view text, int status) {
  if (fatal_output >= 0) {
    std::string line(text);
    line.push_back('\n');
    (void)!::write(fatal_output, line.data(), line.size());
  }
  std::_Exit(status);
}

void drop_qt_message(QtMsgType, const QMessageLogContext&, const QString&) {}

struct ContextJob {
  AppContext context;
};

void* build_context(void* argument) {
  static_cast<ContextJob*>(argument)->context = generate_app_context();
  return nullptr;
}

// The configuration is built once on its own thread with an 8 MiB stack.
AppContext build_context_on_large_stack() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8u * 1024u * 1024u);
  pthread_t thread;
  int created = pthread_create(&thread, &attributes, &build_context, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) std::_Exit(134);
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

void prepare_web_engine_environment() {
  // Chromium refuses to run its sandbox as root; only then is it switched off.
  if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (!flags.isEmpty()) flags.append(' ');
  flags.append("--log-level=3 --disable-logging");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

}  // namespace

int run_program(int argc, char** argv, const ServiceOverrides& overrides) {
  // The HTTP library's global set-up is not thread-safe: done before any thread starts. A
  // failure leaves every breach lookup failing, which the audit reports.
  initialize_breach_lookup();
  silence_standard_error();
  qInstallMessageHandler(&drop_qt_message);

  std::filesystem::path path = preferences_path();
  narrow_program_data_folders();
  AppPreferences preferences = load_preferences(path, process_environment());
  VaultEngineHandle engine = new_vault_engine_handle(path_from_text(preferences.vaultPath));
  const bool screen_shield_at_start = preferences.screenShieldEnabled;
  const bool bridge_at_start = preferences.ipcBridgeEnabled;
  auto state = std::make_shared<AppSessionState>(std::move(preferences), std::move(engine));

  // The services outlive the shell and with it every command.
  std::unique_ptr<FileDialogProvider> qt_dialogs;
  if (!overrides.file_dialogs) qt_dialogs = make_qt_file_dialog_provider();
  CliBridgeServer bridge;
  PlatformClipboard clipboard_access;
  QtWipeTimers wipe_timers;
  ConcealedClipboard clipboard(clipboard_access, wipe_timers);
  PlatformKeyboard keyboard;
  PlatformTargetWindows target_windows;
  SystemProgramLauncher programs;
  PlatformServices services{overrides.file_dialogs ? *overrides.file_dialogs : *qt_dialogs, bridge,
                            clipboard, keyboard, target_windows, programs};
  if (bridge_at_start) set_ipc_bridge_enabled(services.cli_bridge, state, true);

  AppContext context = build_context_on_large_stack();

  platform::select_x11_qt_platform();
  prepare_web_engine_environment();
  register_app_scheme();
  ShellOptions options;
  options.watcher_seams = &platform_watcher_seams;
  // In a Wayland session X sees only part of the desktop: no shortcut from there.
  options.shortcut_allowed = !platform::is_wayland_session();
  auto result = run_shell(argc, argv, context, state, services, screen_shield_at_start, options);
  if (!result) die("error while running Korvala Windows application: " + result.error(), 101);
  return result.value();
}

}  // namespace korvala::desktop
