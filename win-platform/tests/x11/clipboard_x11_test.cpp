// The concealed copy as other X clients see it: xclip reads the text and the skip hint
// from CLIPBOARD, finds nothing on PRIMARY, and nothing once the copy is wiped.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>

#include "korvala/platform/clipboard.h"

namespace {

using namespace korvala::platform;

struct Read {
  int status = -1;
  QByteArray out;
};

// xclip runs while this thread's event loop serves the selection to it.
Read xclip(const QStringList& args) {
  QProcess process;
  QEventLoop loop;
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
  process.start(QStringLiteral("xclip"), args);
  loop.exec();
  return Read{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
              process.readAllStandardOutput()};
}

TEST(X11Clipboard, TheCopyCarriesTheHintOnClipboardOnly) {
  int argc = 1;
  char name[] = "x11_tests";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  const std::string secret = "p\xc3\xa4$$ w0rd \xe1\xbb\x87\xf0\x9f\x98\x80";
  auto copied = copy_concealed_to_clipboard(secret);
  ASSERT_TRUE(copied);

  const Read targets = xclip({"-selection", "clipboard", "-o", "-t", "TARGETS"});
  EXPECT_EQ(targets.status, 0);
  EXPECT_TRUE(targets.out.contains("x-kde-passwordManagerHint")) << targets.out.toStdString();
  EXPECT_EQ(xclip({"-selection", "clipboard", "-o", "-t", "x-kde-passwordManagerHint"}).out,
            "secret");
  EXPECT_EQ(xclip({"-selection", "clipboard", "-o", "-t", "UTF8_STRING"}).out.toStdString(),
            secret);
  EXPECT_TRUE(xclip({"-selection", "primary", "-o"}).out.isEmpty());

  clear_clipboard_if_current(*copied - 1);  // an older copy's wipe
  EXPECT_EQ(xclip({"-selection", "clipboard", "-o"}).out.toStdString(), secret);
  clear_clipboard_if_current(*copied);
  const Read after = xclip({"-selection", "clipboard", "-o"});
  EXPECT_TRUE(after.out.isEmpty());
}

}  // namespace
