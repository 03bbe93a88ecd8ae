// The file dialog provider of the Qt shell: real dialogs on the GUI thread for callers
// on the pool.
#pragma once

#include <memory>

#include "../file_dialogs.h"

namespace korvala::desktop {

std::shared_ptr<FileDialogProvider> make_qt_file_dialog_provider();

}  // namespace korvala::desktop
