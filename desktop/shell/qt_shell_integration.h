// The setup step's tray, shortcut and watcher thread in the Qt shell.
#pragma once

#include <functional>
#include <memory>

#include "../session_watcher.h"
#include "../shell_setup.h"
#include "quick_search_shortcut.h"
#include "tray.h"

namespace korvala::desktop {

class QtShellIntegration : public ShellIntegration {
 public:
  // `watcher_seams` builds the watcher's window source on its own thread; `shortcut_allowed`
  // false (a Wayland session) registers no shortcut.
  QtShellIntegration(std::function<SessionWatcherSeams()> watcher_seams, bool shortcut_allowed)
      : watcher_seams_(std::move(watcher_seams)), shortcut_allowed_(shortcut_allowed) {}

  bool register_quick_search_shortcut(std::function<void(ShortcutState)> handler) override;
  Expected<void, std::string> create_tray(
      std::function<void(std::string_view id)> on_menu,
      std::function<void(const TrayIconEvent&)> on_icon) override;
  bool start_session_watcher(AppHandle& app, std::shared_ptr<AppSessionState> state) override;

 private:
  std::function<SessionWatcherSeams()> watcher_seams_;
  bool shortcut_allowed_;
  QuickSearchShortcut shortcut_;
  std::unique_ptr<Tray> tray_;
};

}  // namespace korvala::desktop
