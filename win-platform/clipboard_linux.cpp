// The clipboard counter and the immediate wipe, on the Qt clipboard.
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

#include "korvala/platform/clipboard.h"

namespace korvala::platform {

std::atomic<std::uint64_t>& clipboard_generation() {
  static std::atomic<std::uint64_t> generation{0};
  return generation;
}

void clear_clipboard() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return;
  // The clipboard belongs to the GUI thread; a lock may come from the watcher thread.
  auto wipe = [] {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
      clipboard->clear(QClipboard::Clipboard);
  };
  if (QThread::currentThread() == app->thread()) {
    wipe();
  } else {
    QMetaObject::invokeMethod(app, wipe, Qt::QueuedConnection);
  }
}

}  // namespace korvala::platform
