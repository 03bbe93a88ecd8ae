// The concealed copy on an offscreen Qt clipboard: its MIME data, the counter bumped even
// when the copy fails, and wipes that act only for the copy they belong to.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <thread>

#include "korvala/platform/clipboard.h"

namespace {

using namespace korvala::platform;

TEST(ConcealedClipboard, CopiesTextWithTheHintAndWipesOnlyItsOwnCopy) {
  const std::uint64_t before = clipboard_generation().load();
  auto no_app = copy_concealed_to_clipboard("hunter2");
  ASSERT_FALSE(no_app);
  EXPECT_EQ(no_app.error(), kClipboardUnavailable);
  EXPECT_EQ(clipboard_generation().load(), before + 1);  // bumped all the same

  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "platform_tests";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  QClipboard* clipboard = QGuiApplication::clipboard();

  auto first = copy_concealed_to_clipboard("p\xc3\xa4$$ \xf0\x9f\x98\x80");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, before + 2);
  const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->text(), QString::fromUtf8("p\xc3\xa4$$ \xf0\x9f\x98\x80"));
  EXPECT_EQ(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArrayLiteral("secret"));
  ASSERT_TRUE(copy_concealed_to_clipboard(""));
  EXPECT_TRUE(clipboard->mimeData()->hasText());

  auto second = copy_concealed_to_clipboard("second");
  ASSERT_TRUE(second);
  clear_clipboard_if_current(*first);  // the first copy's wipe, come due
  EXPECT_EQ(clipboard->text(), QStringLiteral("second"));
  clear_clipboard_if_current(*second);
  EXPECT_TRUE(clipboard->text().isEmpty());

  // A clear posted from another thread loses to a copy made before it runs.
  std::thread([] { clear_clipboard(); }).join();
  auto third = copy_concealed_to_clipboard("third");
  ASSERT_TRUE(third);
  QCoreApplication::processEvents();
  EXPECT_EQ(clipboard->text(), QStringLiteral("third"));
  std::thread([] { clear_clipboard(); }).join();
  QCoreApplication::processEvents();
  EXPECT_TRUE(clipboard->text().isEmpty());
}

}  // namespace
