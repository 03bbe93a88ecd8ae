// The installed file dialog provider.
#include "file_dialogs.h"

#include <mutex>

namespace korvala::desktop {

namespace {
// Holds the one installed provider, null until set. The getter returns a shared_ptr copy taken
// under the lock, so a dialog in progress keeps its provider alive even if another is installed
// meanwhile.
std::mutex provider_mutex;
std::shared_ptr<FileDialogProvider> installed_provider;
}  // namespace

void set_file_dialog_provider(std::shared_ptr<FileDialogProvider> provider) {
  std::lock_guard lock(provider_mutex);
  installed_provider = std::move(provider);
}

std::shared_ptr<FileDialogProvider> file_dialog_provider() {
  std::lock_guard lock(provider_mutex);
  return installed_provider;
}

}  // namespace korvala::desktop
