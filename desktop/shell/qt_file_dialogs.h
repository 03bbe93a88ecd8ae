// The file dialog provider of the Qt shell: real dialogs on the GUI thread, for callers
// on the pool and, modal, for callers on the main thread.
#pragma once

#include <memory>

#include "../file_dialogs.h"

namespace korvala::desktop {

std::unique_ptr<FileDialogProvider> make_qt_file_dialog_provider();

}  // namespace korvala::desktop
