// The native file dialogs behind a small interface, one of the platform services: the Qt
// shell supplies real ones, tests and the test build of the program scripted answers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvala::desktop {

struct FileDialogRequest {
  enum class Mode { Open, Save };
  Mode mode = Mode::Open;
  // The one filter's name, e.g. "Korvala Vault (.krvault)", and the extensions it offers,
  // without the dot; the first is the suffix a save dialog adds. No extensions: no filter
  // at all (every file shown, no suffix added), as a default-built request has.
  std::string filter_name;
  std::vector<std::string> filter_extensions;
  std::string default_file_name;  // the name a save dialog proposes; empty for none

  bool has_filter() const { return !filter_extensions.empty(); }
};

class FileDialogProvider {
 public:
  virtual ~FileDialogProvider() = default;
  // Called on a pool thread: shows the dialog without an owner window on the GUI thread,
  // which keeps running, and waits for the user. Nothing when the user cancelled.
  virtual std::optional<std::filesystem::path> choose_file(const FileDialogRequest& request) = 0;
  // Called on the main thread: shows a modal dialog and runs a nested event loop until the
  // user answers. Calls that reach the dispatcher meanwhile wait in its queue and run after.
  virtual std::optional<std::filesystem::path> choose_file_modal(
      const FileDialogRequest& request) = 0;
};

}  // namespace korvala::desktop
