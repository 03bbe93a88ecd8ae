// The tray icon: the four menu items, the tooltip and the window icon, with the icon's
// activations turned into the setup step's events.
#pragma once

#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <string_view>

#include "../shell_setup.h"

class QMenu;

namespace korvala::desktop {

// How Qt reports an activation, as the handlers read it. On an XEmbed tray a left click
// arrives as Trigger when the button goes down; it stands for the left release.
std::optional<TrayIconEvent> tray_icon_event_from(QSystemTrayIcon::ActivationReason reason);

class Tray : public QObject {
  Q_OBJECT
 public:
  Tray(std::function<void(std::string_view id)> on_menu,
       std::function<void(const TrayIconEvent&)> on_icon, QObject* parent = nullptr);
  ~Tray() override;

  QSystemTrayIcon& icon() { return *icon_; }
  QMenu& menu() { return *menu_; }

 private:
  QMenu* menu_;
  QSystemTrayIcon* icon_;
};

}  // namespace korvala::desktop
