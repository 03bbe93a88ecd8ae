// Ctrl+Shift+Backslash from any program: a key grab on the root window over Qt's own X
// connection, read by a native event filter on the GUI thread.
#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>
#include <functional>

#include "../shell_setup.h"

namespace korvala::desktop {

class QuickSearchShortcut : public QAbstractNativeEventFilter {
 public:
  // Grabs the key; false without an X connection or the key. A combination another
  // program holds already is left to it, and the program runs without the shortcut.
  bool grab(std::function<void(ShortcutState)> handler);

  // Passes every event on, so the window manager's handling goes on as well.
  bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

 private:
  std::function<void(ShortcutState)> handler_;
  std::uint8_t keycode_ = 0;
};

}  // namespace korvala::desktop
