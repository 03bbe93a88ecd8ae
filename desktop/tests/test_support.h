// Shared pieces of the desktop tests: a private data folder, environment changes that
// are undone, and a recording application handle.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app_handle.h"

namespace korvala::desktop::testing {

class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) apply(name, value);
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    apply(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// A temporary folder that serves as the per-user data folder (LOCALAPPDATA) meanwhile.
class DataFolder {
 public:
  DataFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "korvala-desktop-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    env_.set("LOCALAPPDATA", path_.string());
  }
  ~DataFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path preferences_file() const { return path_ / "Korvala" / "preferences.json"; }

 private:
  std::filesystem::path path_;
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
