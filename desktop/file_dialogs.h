// The native file dialogs of the vault and keyfile choice, behind a small interface: the
// Qt shell installs real ones, tests install scripted answers.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace korvala::desktop {

struct FileDialogRequest {
  enum class Mode { Open, Save };
  Mode mode = Mode::Open;
  std::string filter_name;        // the one filter's name, e.g. "Korvala Vault (.krvault)"
  std::string filter_extension;   // without the dot
  std::string default_file_name;  // save dialogs only; empty for none
};

class FileDialogProvider {
 public:
  virtual ~FileDialogProvider() = default;
  // Called on a pool thread; shows the dialog without an owner window and waits for the
  // user. Nothing when the user cancelled.
  virtual std::optional<std::filesystem::path> choose_file(const FileDialogRequest& request) = 0;
};

// Without a provider every dialog answers as cancelled.
void set_file_dialog_provider(std::shared_ptr<FileDialogProvider> provider);
std::shared_ptr<FileDialogProvider> file_dialog_provider();

}  // namespace korvala::desktop
