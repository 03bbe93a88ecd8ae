// The immediate clipboard wipe on the Qt clipboard: on the GUI thread at once, from
// another thread once the GUI thread runs, and without an application not at all.
#include "korvala/platform/clipboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <thread>

namespace {

TEST(ClearClipboard, WipesOnTheGuiThreadAndPostsFromOthers) {
  korvala::platform::clear_clipboard();  // no application yet: nothing happens
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "clipboard_test";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  QClipboard* clipboard = QGuiApplication::clipboard();

  clipboard->setText(QStringLiteral("hunter2"));
  ASSERT_EQ(clipboard->text(), QStringLiteral("hunter2"));
  korvala::platform::clear_clipboard();
  EXPECT_TRUE(clipboard->text().isEmpty());

  clipboard->setText(QStringLiteral("hunter3"));
  std::thread([] { korvala::platform::clear_clipboard(); }).join();
  EXPECT_EQ(clipboard->text(), QStringLiteral("hunter3"));  // waits for the GUI thread
  QCoreApplication::processEvents();
  EXPECT_TRUE(clipboard->text().isEmpty());
}

}  // namespace
