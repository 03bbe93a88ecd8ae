// The tray icon and its menu over QSystemTrayIcon. Without a tray host the icon waits:
// Qt docks it when one starts later.
#include "tray.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

namespace korvala::desktop {

namespace {

QString qt_text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "&" marks a mnemonic in a Qt menu text; the menu shows the text as given.
QString menu_text(std::string_view text) {
  return qt_text(text).replace('&', QStringLiteral("&&"));
}

}  // namespace

std::optional<TrayIconEvent> tray_icon_event_from(QSystemTrayIcon::ActivationReason reason) {
  using Kind = TrayIconEvent::Kind;
  using Button = TrayIconEvent::Button;
  using ButtonState = TrayIconEvent::ButtonState;
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      return TrayIconEvent{Kind::Click, Button::Left, ButtonState::Up};
    case QSystemTrayIcon::Context:
      return TrayIconEvent{Kind::Click, Button::Right, ButtonState::Up};
    case QSystemTrayIcon::MiddleClick:
      return TrayIconEvent{Kind::Click, Button::Middle, ButtonState::Up};
    case QSystemTrayIcon::DoubleClick:
      return TrayIconEvent{Kind::DoubleClick, Button::Left, ButtonState::Up};
    case QSystemTrayIcon::Unknown:
      break;
  }
  return std::nullopt;
}

Tray::Tray(std::function<void(std::string_view id)> on_menu,
           std::function<void(const TrayIconEvent&)> on_icon, QObject* parent)
    : QObject(parent), menu_(new QMenu), icon_(new QSystemTrayIcon(this)) {
  for (const TrayMenuItem& item : kTrayMenuItems) {
    QAction* action = menu_->addAction(menu_text(item.text));
    std::string_view id = item.id;
    connect(action, &QAction::triggered, this, [on_menu, id] { on_menu(id); });
  }
  icon_->setContextMenu(menu_);
  icon_->setToolTip(qt_text(kTrayTooltip));
  icon_->setIcon(QApplication::windowIcon());
  connect(icon_, &QSystemTrayIcon::activated, this,
          [on_icon](QSystemTrayIcon::ActivationReason reason) {
            if (auto event = tray_icon_event_from(reason)) on_icon(*event);
          });
  icon_->show();
}

Tray::~Tray() { delete menu_; }

}  // namespace korvala::desktop
