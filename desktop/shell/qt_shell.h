// The Qt application shell: scheme, profile, bridge, windows, the application handle
// and the executor, and the run of the event loop.
#pragma once

#include <memory>
#include <string>

#include "../app_context.h"
#include "../platform_services.h"
#include "../session_state.h"

namespace korvala::desktop {

// Registers the program's own scheme; must run before the application object exists.
void register_app_scheme();

// Builds the shell from the context, creates window "main", runs the setup step and the
// event loop; commands get `services`. Returns the exit status, or an error text when the
// shell could not be built or the setup step failed.
Expected<int, std::string> run_shell(int& argc, char** argv, const AppContext& context,
                                     const std::shared_ptr<AppSessionState>& state,
                                     PlatformServices& services, bool screen_shield_at_start);

}  // namespace korvala::desktop
