// The tray, the shortcut and the detached watcher thread.
#include "qt_shell_integration.h"

#include <system_error>
#include <thread>

namespace korvala::desktop {

bool QtShellIntegration::register_quick_search_shortcut(
    std::function<void(ShortcutState)> handler) {
  if (!shortcut_allowed_) return false;
  return shortcut_.grab(std::move(handler));
}

Expected<void, std::string> QtShellIntegration::create_tray(
    std::function<void(std::string_view id)> on_menu,
    std::function<void(const TrayIconEvent&)> on_icon) {
  tray_ = std::make_unique<Tray>(std::move(on_menu), std::move(on_icon));
  return {};
}

bool QtShellIntegration::start_session_watcher(AppHandle& app,
                                               std::shared_ptr<AppSessionState> state) {
  try {
    // The thread is never joined: it ends with the process.
    std::thread([&app, state = std::move(state), seams = watcher_seams_]() mutable {
      run_session_watcher(app, std::move(state), seams ? seams() : SessionWatcherSeams{});
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace korvala::desktop
