// Shared helpers of the desktop tests: a private data folder, environment changes that
// are undone (the platform tests' guard), and a recording application handle.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app_handle.h"
#include "env_guard.h"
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

}  // namespace korvala::desktop::testing
