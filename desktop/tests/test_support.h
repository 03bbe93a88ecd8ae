// Shared helpers of the desktop tests: a private data folder, environment changes that
// are undone (the platform tests' guard), a recording application handle, and fakes of
// the platform services bundled as the commands receive them.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app_handle.h"
#include "env_guard.h"
#include "platform_services.h"
#include "temp_dir.h"

namespace korvala::desktop::testing {

using ::EnvGuard;

// A temporary folder that serves as the per-user data folder (LOCALAPPDATA) meanwhile.
class DataFolder {
 public:
  DataFolder() { env_.set("LOCALAPPDATA", folder_.path().string()); }
  const std::filesystem::path& path() const { return folder_.path(); }
  std::filesystem::path preferences_file() const { return path() / "Korvala" / "preferences.json"; }

 private:
  TempDir folder_;
  EnvGuard env_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class FakeAppHandle : public AppHandle {
 public:
  void emit_event(std::string_view name, std::string payload_json) override {
    events.emplace_back(std::string(name), std::move(payload_json));
  }
  void close_window(std::string_view label) override { closed.emplace_back(label); }
  bool show_and_focus(std::string_view label) override {
    shown.emplace_back(label);
    return windows.count(std::string(label)) > 0;
  }
  std::optional<platform::NativeWindowHandle> native_window(std::string_view label) override {
    asked_for_window.emplace_back(label);
    if (!windows.count(std::string(label))) return std::nullopt;
    return 0x2a;
  }
  void exit(int status) override { exit_status = status; }

  std::set<std::string> windows{"main"};
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> closed;
  std::vector<std::string> shown;
  std::vector<std::string> asked_for_window;
  std::optional<int> exit_status;
};

// Answers each dialog, of either form, with the next scripted path (nothing: cancelled)
// and records what was asked for.
class ScriptedFileDialogs : public FileDialogProvider {
 public:
  std::optional<std::filesystem::path> choose_file(const FileDialogRequest& request) override {
    return answer(request, false);
  }
  std::optional<std::filesystem::path> choose_file_modal(
      const FileDialogRequest& request) override {
    return answer(request, true);
  }
  std::deque<std::optional<std::filesystem::path>> answers;
  std::vector<FileDialogRequest> requests;
  std::vector<bool> modal;  // per request: whether the main-thread form was asked

 private:
  std::optional<std::filesystem::path> answer(const FileDialogRequest& request, bool is_modal) {
    std::lock_guard lock(mutex_);
    requests.push_back(request);
    modal.push_back(is_modal);
    if (answers.empty()) return std::nullopt;
    auto next = answers.front();
    answers.pop_front();
    return next;
  }
  std::mutex mutex_;
};

// Records the run flag of every bridge thread it is asked to start, and starts none.
class RecordingBridgeStarter : public CliBridgeStarter {
 public:
  bool start(std::shared_ptr<std::atomic<bool>> run_flag,
             std::shared_ptr<AppSessionState>) override {
    started.push_back(std::move(run_flag));
    return succeeds;
  }
  std::vector<std::shared_ptr<std::atomic<bool>>> started;
  bool succeeds = true;
};

// One fake of each service and the bundle over them.
struct FakeServices {
  FakeServices() = default;
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  ScriptedFileDialogs file_dialogs;
  RecordingBridgeStarter cli_bridge;
  PlatformServices bundle{file_dialogs, cli_bridge};
};

}  // namespace korvala::desktop::testing
