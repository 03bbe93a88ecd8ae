// The Qt tray icon as it is shown: its menu, tooltip, icon and what each activation
// reason becomes. Offscreen: no tray host is needed to build it.
#include "shell/tray.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPixmap>

using namespace korvala::desktop;

namespace {

TEST(Tray, ShowsTheFourItemsTooltipAndWindowIcon) {
  int argc = 1;
  char name[] = "tray_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::red);
  QApplication::setWindowIcon(QIcon(pixmap));

  std::vector<std::string> chosen;
  std::vector<TrayIconEvent> icon_events;
  Tray tray([&](std::string_view id) { chosen.emplace_back(id); },
            [&](const TrayIconEvent& event) { icon_events.push_back(event); });

  const QList<QAction*> actions = tray.menu().actions();
  ASSERT_EQ(actions.size(), 4);
  const char* shown[] = {"Open Korvala", "Quick Search & Auto-Type (Ctrl+Shift+\\)",
                         "Lock Vault Now", "Quit Korvala"};
  for (int i = 0; i < 4; ++i) {
    QString text = actions[i]->text();
    // "&&" is how a Qt menu shows one "&"; a single "&" would be a mnemonic.
    EXPECT_EQ(text.replace(QStringLiteral("&&"), QStringLiteral("&")), QString::fromUtf8(shown[i]));
    EXPECT_FALSE(actions[i]->isSeparator());
    EXPECT_TRUE(actions[i]->shortcut().isEmpty());
    EXPECT_TRUE(actions[i]->isEnabled());
    actions[i]->trigger();
  }
  EXPECT_EQ(chosen, (std::vector<std::string>{"open", "quick", "lock", "quit"}));
  EXPECT_EQ(tray.icon().toolTip(), QString::fromUtf8("Korvala \u2014 Zero-Server Hardware Vault"));
  EXPECT_EQ(tray.icon().contextMenu(), &tray.menu());
  EXPECT_EQ(tray.icon().icon().cacheKey(), QApplication::windowIcon().cacheKey());

  emit tray.icon().activated(QSystemTrayIcon::Trigger);
  emit tray.icon().activated(QSystemTrayIcon::Context);
  emit tray.icon().activated(QSystemTrayIcon::Unknown);
  ASSERT_EQ(icon_events.size(), 2u);
  EXPECT_EQ(icon_events[0].button, TrayIconEvent::Button::Left);
  EXPECT_EQ(icon_events[0].state, TrayIconEvent::ButtonState::Up);
  EXPECT_EQ(icon_events[1].button, TrayIconEvent::Button::Right);
}

TEST(Tray, ActivationReasonsAsTheHandlersReadThem) {
  using E = TrayIconEvent;
  struct Case {
    QSystemTrayIcon::ActivationReason reason;
    std::optional<E::Kind> kind;
    E::Button button;
  };
  const Case cases[] = {{QSystemTrayIcon::Trigger, E::Kind::Click, E::Button::Left},
                        {QSystemTrayIcon::Context, E::Kind::Click, E::Button::Right},
                        {QSystemTrayIcon::MiddleClick, E::Kind::Click, E::Button::Middle},
                        {QSystemTrayIcon::DoubleClick, E::Kind::DoubleClick, E::Button::Left},
                        {QSystemTrayIcon::Unknown, std::nullopt, E::Button::Left}};
  for (const Case& c : cases) {
    auto event = tray_icon_event_from(c.reason);
    ASSERT_EQ(event.has_value(), c.kind.has_value()) << c.reason;
    if (!event) continue;
    EXPECT_EQ(event->kind, *c.kind) << c.reason;
    EXPECT_EQ(event->button, c.button) << c.reason;
  }
}

}  // namespace
