// The desktop program's body, shared by the shipped program and its test build: start-up,
// the platform services, the shell and the window event loop.
#pragma once

#include "file_dialogs.h"

namespace korvala::desktop {

// What a build puts in place of the real services; null keeps the real one. The caller
// keeps each one alive until run_program returns.
struct ServiceOverrides {
  FileDialogProvider* file_dialogs = nullptr;
};

// Returns the exit status of the event loop, or ends the process on a fatal failure.
int run_program(int argc, char** argv, const ServiceOverrides& overrides = {});

}  // namespace korvala::desktop
