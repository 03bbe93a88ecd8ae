// Stand-in concealed copy over the Qt clipboard.
#include "clipboard_stand_in.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>
#include <chrono>
#include <system_error>
#include <thread>

#include "korvala/platform/clipboard.h"

namespace korvala::desktop {

Expected<void, std::string> copy_concealed_to_clipboard(std::string_view text,
                                                        std::uint64_t seconds) {
  const std::uint64_t generation = ++platform::clipboard_generation();
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  QClipboard* clipboard = app ? QGuiApplication::clipboard() : nullptr;
  if (clipboard == nullptr) return unexpected(std::string("Could not open Windows Clipboard"));
  auto* data = new QMimeData;
  data->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  // Clipboard managers that honour it keep no history of the copy.
  data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArray("secret"));
  clipboard->setMimeData(data, QClipboard::Clipboard);
  if (seconds > 0) {
    try {
      std::thread([seconds, generation] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        if (platform::clipboard_generation().load() == generation) platform::clear_clipboard();
      }).detach();
    } catch (const std::system_error&) {
      // The copy stands; it is wiped at the next lock.
    }
  }
  return {};
}

}  // namespace korvala::desktop
