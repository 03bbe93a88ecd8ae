// The application handle over the Qt shell's windows: labels to widgets, events to every
// page's channel, and the pill made at run time.
#pragma once

#include <QPointer>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "../app_handle.h"
#include "web_host.h"

class QWebEngineProfile;

namespace korvala::desktop {

class Dispatcher;

class QtAppHandle : public AppHandle {
 public:
  // What create_window needs; until then it fails.
  void attach(QWebEngineProfile& profile, Dispatcher& dispatcher) {
    profile_ = &profile;
    dispatcher_ = &dispatcher;
  }
  void add_window(std::string label, QWidget* window, WebHost* host);

  void emit_event(std::string_view name, std::string payload_json) override;
  void close_window(std::string_view label) override;
  bool show_and_focus(std::string_view label) override;
  std::optional<platform::NativeWindowHandle> native_window(std::string_view label) override;
  void exit(int status) override;
  bool has_window(std::string_view label) override;
  bool show_without_focus(std::string_view label) override;
  Expected<void, std::string> create_window(const WindowConfig& config) override;
  std::optional<PhysicalPosition> window_position(std::string_view label) override;
  bool set_window_position(std::string_view label, PhysicalPosition position) override;

 private:
  QWidget* find(const std::string& label);

  QWebEngineProfile* profile_ = nullptr;
  Dispatcher* dispatcher_ = nullptr;
  std::map<std::string, QPointer<QWidget>> windows_;
  std::vector<QPointer<WebHost>> hosts_;
};

}  // namespace korvala::desktop
