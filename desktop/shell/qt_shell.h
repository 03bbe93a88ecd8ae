// The Qt application shell: scheme, profile, bridge, windows, the application handle
// and the executor, and the run of the event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QObject;
class QWebEngineProfile;

#include "../app_context.h"
#include "../platform_services.h"
#include "../session_state.h"
#include "../session_watcher.h"

namespace korvala::desktop {

// Registers the program's own scheme; must run before the application object exists.
void register_app_scheme();

class AnswerPickup;

// The pages' off-the-record profile: the embedded files under the program's scheme (large
// answers among them, from `pickup`) and the bridge scripts in every page.
Expected<QWebEngineProfile*, std::string> make_app_profile(QObject& parent, AnswerPickup& pickup);

struct ShellOptions {
  // Builds the session watcher's window source, on the watcher's thread.
  std::function<SessionWatcherSeams()> watcher_seams;
  bool shortcut_allowed = true;
};

// Flushes what the program asked of the X server before the process ends.
void flush_display();

// Builds the shell from the context, creates window "main", runs the setup step and the
// event loop; commands get `services`. Ends the process with the loop's exit status once
// the loop returns; returns only an error text, when the shell could not be built or the
// setup step failed.
Expected<int, std::string> run_shell(int& argc, char** argv, const AppContext& context,
                                     const std::shared_ptr<AppSessionState>& state,
                                     PlatformServices& services, bool screen_shield_at_start,
                                     const ShellOptions& options);

}  // namespace korvala::desktop
