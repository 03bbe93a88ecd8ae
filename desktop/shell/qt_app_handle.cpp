// The Qt shell's application handle.
#include "qt_app_handle.h"

#include <QCoreApplication>
#include <QThread>
#include <functional>

#include "assist_window.h"

namespace korvala::desktop {

namespace {

// False also when there is no application; callers then go through post_to_gui, which drops the
// work.
bool on_gui_thread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

// Queued delivery runs the work later from the GUI thread's event loop, never inside this call,
// even when the caller is on that thread.
void post_to_gui(std::function<void()> work) {
  // A thread may still post while the process ends; without an application, drop it.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
  }
}

}  // namespace

// Adding a label again replaces its entry without closing the earlier window. Both containers hold
// QPointers, which turn null when Qt destroys the object, so nothing here owns a widget or a host.
void QtAppHandle::add_window(std::string label, QWidget* window, WebHost* host) {
  windows_[std::move(label)] = window;
  // Hosts of closed windows are gone and skipped; keep the list from growing with them.
  std::erase_if(hosts_, [](const QPointer<WebHost>& kept) { return kept.isNull(); });
  hosts_.emplace_back(host);
}

void QtAppHandle::emit_event(std::string_view name, std::string payload_json) {
  // The lambda below may run after the caller's buffer is gone, so it captures its own copies. The
  // size is passed because a string_view need not end in a null byte.
  QString event = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  QString payload = QString::fromStdString(payload_json);
  auto send = [this, event, payload] {
    for (const QPointer<WebHost>& host : hosts_) {
      if (host) emit host->eventEmitted(event, payload);
    }
  };
  on_gui_thread() ? send() : post_to_gui(send);
}

void QtAppHandle::close_window(std::string_view label) {
  std::string key(label);
  auto close = [this, key] {
    // The lookup happens when the work runs, not when it is posted, so a window destroyed in
    // between is simply not found.
    if (QWidget* window = find(key)) window->close();
  };
  on_gui_thread() ? close() : post_to_gui(close);
}

bool QtAppHandle::show_and_focus(std::string_view label) {
  QWidget* window = find(std::string(label));
  if (!window) return false;
  // Only the minimized bit is cleared: a window that is minimized and maximized comes back
  // maximized.
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
  return true;
}

std::optional<platform::NativeWindowHandle> QtAppHandle::native_window(std::string_view label) {
  QWidget* window = find(std::string(label));
  if (!window) return std::nullopt;
  // winId() makes Qt create the native window if the widget has none yet.
  return static_cast<platform::NativeWindowHandle>(window->winId());
}

void QtAppHandle::exit(int status) {
  // Posted even from the GUI thread, so the handler that asked finishes before the loop is told to
  // stop.
  post_to_gui([status] { QCoreApplication::exit(status); });
}

bool QtAppHandle::has_window(std::string_view label) { return find(std::string(label)) != nullptr; }

bool QtAppHandle::show_without_focus(std::string_view label) {
  QWidget* window = find(std::string(label));
  if (!window) return false;
  // Set before show(), which consults it when the window appears; raise() and activateWindow() are
  // left out for the same reason.
  window->setAttribute(Qt::WA_ShowWithoutActivating, true);
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  return true;
}

Expected<void, std::string> QtAppHandle::create_window(const WindowConfig& config) {
  // Both stay null until attach(): the dispatcher is built with a reference to this handle, so it
  // can only be supplied afterwards.
  if (!profile_ || !dispatcher_) return unexpected(std::string("the shell has no web profile"));
  KORVALA_TRY(made, create_web_window(config, *profile_, *dispatcher_));
  add_window(config.label, made.window, made.host);
  return {};
}

std::optional<PhysicalPosition> QtAppHandle::window_position(std::string_view label) {
  QWidget* window = find(std::string(label));
  if (!window) return std::nullopt;
  return physical_window_position(*window);
}

bool QtAppHandle::set_window_position(std::string_view label, PhysicalPosition position) {
  QWidget* window = find(std::string(label));
  if (!window) return false;
  set_physical_window_position(*window, position);
  return true;
}

// Null for an unknown label as well as for a window already destroyed, whose entry stays in the
// map; callers need just one check.
QWidget* QtAppHandle::find(const std::string& label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.data();
}

}  // namespace korvala::desktop
