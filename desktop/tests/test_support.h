// Shared helpers of the desktop tests: a private data folder, environment changes that
// are undone (the platform tests' guard), a recording application handle, and fakes of
// the platform services bundled as the commands receive them.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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
#include "shell_setup.h"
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

// The permission bits of a file or folder; 0 when it cannot be read.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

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
  void close_window(std::string_view label) override {
    closed.emplace_back(label);
    windows.erase(std::string(label));
  }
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
  bool has_window(std::string_view label) override { return windows.count(std::string(label)); }
  bool show_without_focus(std::string_view label) override {
    shown_without_focus.emplace_back(label);
    return windows.count(std::string(label)) > 0;
  }
  Expected<void, std::string> create_window(const WindowConfig& config) override {
    created.push_back(config);
    if (creation_failure) return unexpected(*creation_failure);
    windows.insert(config.label);
    positions[config.label] = PhysicalPosition{config.x.value_or(0), config.y.value_or(0)};
    return {};
  }
  std::optional<PhysicalPosition> window_position(std::string_view label) override {
    if (!windows.count(std::string(label)) || position_unreadable) return std::nullopt;
    return positions[std::string(label)];
  }
  bool set_window_position(std::string_view label, PhysicalPosition position) override {
    if (!windows.count(std::string(label))) return false;
    positions[std::string(label)] = position;
    moves.push_back(position);
    return true;
  }

  std::set<std::string> windows{"main"};
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> closed;
  std::vector<std::string> shown;
  std::vector<std::string> asked_for_window;
  std::vector<std::string> shown_without_focus;
  std::vector<WindowConfig> created;
  std::optional<std::string> creation_failure;
  std::map<std::string, PhysicalPosition> positions;
  std::vector<PhysicalPosition> moves;
  bool position_unreadable = false;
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

// A clipboard in memory with the platform's counter rule: every copy bumps it, also a
// failing one; a wipe acts only while the counter holds its value.
class FakeClipboard : public ClipboardAccess {
 public:
  Expected<std::uint64_t, std::string> copy_concealed(std::string_view text) override {
    const std::uint64_t value = ++generation;
    if (failure) return unexpected(*failure);
    contents = std::string(text);
    return value;
  }
  void clear_if_current(std::uint64_t value) override {
    if (generation == value) {
      contents.reset();
      ++wipes;
    }
  }
  // What a lock does to the clipboard.
  void lock() {
    ++generation;
    contents.reset();
  }
  std::uint64_t generation = 0;
  std::optional<std::string> contents;
  std::optional<std::string> failure;
  int wipes = 0;
};

// Timers that fire only when the test moves their clock on.
class ManualTimers : public WipeTimers {
 public:
  void start_single_shot(std::chrono::milliseconds delay, std::function<void()> fire) override {
    delays.push_back(delay);
    pending.push_back({now + delay, std::move(fire)});
  }
  void advance(std::chrono::milliseconds by) {
    const auto until = now + by;
    for (;;) {
      auto next = pending.end();
      for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->due <= until && (next == pending.end() || it->due < next->due)) next = it;
      }
      if (next == pending.end()) break;
      now = next->due;
      auto fire = std::move(next->fire);
      pending.erase(next);
      fire();
    }
    now = until;
  }
  struct Timer {
    std::chrono::milliseconds due;
    std::function<void()> fire;
  };
  std::chrono::milliseconds now{0};
  std::vector<Timer> pending;
  std::vector<std::chrono::milliseconds> delays;
};

// Records what would be typed: "text:…", "key:9", "pause:35"; a scripted step fails.
class RecordingKeyboard : public KeyboardInput {
 public:
  Expected<void, std::string> type_unicode_text(std::string_view text) override {
    return record("text:" + std::string(text), "typing blocked");
  }
  Expected<void, std::string> press_virtual_key(std::uint16_t key) override {
    return record("key:" + std::to_string(key), "key blocked");
  }
  void pause(std::chrono::milliseconds duration) override {
    log.push_back("pause:" + std::to_string(duration.count()));
  }
  std::vector<std::string> log;
  std::optional<std::size_t> fail_at;  // index among texts and keys

 private:
  Expected<void, std::string> record(std::string entry, std::string failure) {
    if (fail_at && sends_++ == *fail_at) return unexpected(std::move(failure));
    log.push_back(std::move(entry));
    return {};
  }
  std::size_t sends_ = 0;
};

// A desktop of windows by handle, each with its process; activation moves the front
// window only when the test says the window accepts it.
class FakeTargetWindows : public TargetWindows {
 public:
  Expected<std::optional<RecordedTarget>, std::string> last_target_window() override {
    if (lookup_error) return unexpected(*lookup_error);
    if (!recorded || !pids.count(recorded->hwnd)) return std::optional<RecordedTarget>();
    return recorded;
  }
  bool is_window(platform::NativeWindowHandle window) override {
    return pids.count(window) > 0 && !gone.count(window);
  }
  std::uint32_t window_process_id(platform::NativeWindowHandle window) override {
    auto found = pids.find(window);
    return found == pids.end() ? 0 : found->second;
  }
  void set_foreground_window(platform::NativeWindowHandle window) override {
    activations.push_back(window);
    if (accepts_focus) front = window;
  }
  platform::NativeWindowHandle foreground_window() override { return front; }
  std::uint32_t own_process_id() override { return own_pid; }

  std::optional<RecordedTarget> recorded;
  std::optional<std::string> lookup_error;
  std::map<platform::NativeWindowHandle, std::uint32_t> pids;
  std::set<platform::NativeWindowHandle> gone;  // closed after the lookup
  platform::NativeWindowHandle front = 0;
  bool accepts_focus = true;
  std::uint32_t own_pid = 100;
  std::vector<platform::NativeWindowHandle> activations;
};

// Keeps the handlers the setup step hands over, so tests can play the tray and the key.
class FakeShellIntegration : public ShellIntegration {
 public:
  bool register_quick_search_shortcut(std::function<void(ShortcutState)> handler) override {
    shortcut = std::move(handler);
    calls.push_back("shortcut");
    return shortcut_available;
  }
  Expected<void, std::string> create_tray(
      std::function<void(std::string_view)> on_menu,
      std::function<void(const TrayIconEvent&)> on_icon) override {
    calls.push_back("tray");
    if (tray_failure) return unexpected(*tray_failure);
    menu = std::move(on_menu);
    icon = std::move(on_icon);
    return {};
  }
  bool start_session_watcher(AppHandle&, std::shared_ptr<AppSessionState> state) override {
    calls.push_back("watcher");
    watcher_state = std::move(state);
    return true;
  }
  std::function<void(ShortcutState)> shortcut;
  std::function<void(std::string_view)> menu;
  std::function<void(const TrayIconEvent&)> icon;
  std::shared_ptr<AppSessionState> watcher_state;
  std::vector<std::string> calls;
  bool shortcut_available = true;
  std::optional<std::string> tray_failure;
};

// One fake of each service and the bundle over them.
struct FakeServices {
  FakeServices() = default;
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  ScriptedFileDialogs file_dialogs;
  RecordingBridgeStarter cli_bridge;
  FakeClipboard clipboard_access;
  ManualTimers timers;
  ConcealedClipboard clipboard{clipboard_access, timers};
  RecordingKeyboard keyboard;
  FakeTargetWindows target_windows;
  // The real starters with short time limits and these browsers as the detected ones;
  // tests that start programs put fakes first on PATH.
  std::vector<platform::InstalledBrowser> browsers;
  SystemProgramLauncher programs{
      LaunchLimits{std::chrono::milliseconds(3000), {std::chrono::milliseconds(10000)}},
      [this] { return browsers; }};
  PlatformServices bundle{file_dialogs, cli_bridge, clipboard, keyboard, target_windows, programs};
};

}  // namespace korvala::desktop::testing
