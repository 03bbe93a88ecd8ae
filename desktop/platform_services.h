// The platform services a command may use, as one bundle of references handed to every
// command: the program builds the real ones at start-up, tests bundle fakes. A new
// service joins as one more member here.
#pragma once

#include "cli_bridge_launch.h"
#include "concealed_clipboard.h"
#include "file_dialogs.h"
#include "program_launcher.h"
#include "typing_services.h"

namespace korvala::desktop {

// Whoever builds it keeps the services alive while any command can run.
struct PlatformServices {
  FileDialogProvider& file_dialogs;
  CliBridgeStarter& cli_bridge;
  ConcealedClipboard& clipboard;
  KeyboardInput& keyboard;
  TargetWindows& target_windows;
  ProgramLauncher& programs;
};

}  // namespace korvala::desktop
