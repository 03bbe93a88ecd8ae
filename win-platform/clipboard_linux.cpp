// The concealed copy, the counter and the wipes, on the Qt clipboard. Qt's xcb clipboard
// offers each MIME type as an X target, so the skip hint reaches clipboard managers.
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

#include "korvala/platform/clipboard.h"

namespace korvala::platform {

namespace {

// Clipboard managers and history tools leave data carrying this hint alone.
constexpr const char* kPasswordManagerHint = "x-kde-passwordManagerHint";

QGuiApplication* gui_application() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance());
}

void wipe_now() {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->clear(QClipboard::Clipboard);
}

}  // namespace

std::atomic<std::uint64_t>& clipboard_generation() {
  static std::atomic<std::uint64_t> generation{0};
  return generation;
}

Expected<std::uint64_t, std::string> copy_concealed_to_clipboard(std::string_view text) {
  const std::uint64_t generation = clipboard_generation().fetch_add(1) + 1;
  QGuiApplication* app = gui_application();
  // The clipboard belongs to the GUI thread; from anywhere else it cannot be opened.
  if (!app || QThread::currentThread() != app->thread()) {
    return unexpected(std::string(kClipboardUnavailable));
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return unexpected(std::string(kClipboardUnavailable));
  auto* data = new QMimeData;
  data->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  data->setData(QString::fromLatin1(kPasswordManagerHint), QByteArrayLiteral("secret"));
  clipboard->setMimeData(data, QClipboard::Clipboard);  // the clipboard owns it now
  return generation;
}

void clear_clipboard_if_current(std::uint64_t generation) {
  QGuiApplication* app = gui_application();
  if (!app) return;
  auto wipe = [generation] {
    if (clipboard_generation().load() == generation) wipe_now();
  };
  if (QThread::currentThread() == app->thread()) {
    wipe();
  } else {
    QMetaObject::invokeMethod(app, wipe, Qt::QueuedConnection);
  }
}

void clear_clipboard() {
  QGuiApplication* app = gui_application();
  if (!app) return;
  if (QThread::currentThread() == app->thread()) {
    wipe_now();
    return;
  }
  // Posted from another thread (a lock by the watcher): a copy made on the GUI thread
  // before the post runs is newer than this wipe and stays.
  clear_clipboard_if_current(clipboard_generation().load());
}

}  // namespace korvala::platform
