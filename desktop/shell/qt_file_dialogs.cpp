// Shows each dialog modeless and without a parent on the GUI thread (so the windows keep
// working and a second dialog can open), and hands the answer back to the waiting pool
// thread from the dialog's signals.
#include "qt_file_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <atomic>
#include <future>

namespace korvala::desktop {

namespace {

using Answer = std::optional<std::filesystem::path>;

// Answers once. Dropped unanswered (the event loop ended before the dialog ran, say) it
// answers as cancelled, so the pool thread never waits forever.
class PendingAnswer {
 public:
  std::future<Answer> future() { return promise_.get_future(); }
  void give(Answer answer) {
    if (!given_.exchange(true)) promise_.set_value(std::move(answer));
  }
  ~PendingAnswer() { give(std::nullopt); }

 private:
  std::promise<Answer> promise_;
  std::atomic<bool> given_{false};
};

QString name_filter(const FileDialogRequest& request) {
  return QString::fromStdString(request.filter_name + " (*." + request.filter_extension + ")");
}

void show_dialog(const std::shared_ptr<PendingAnswer>& pending, const FileDialogRequest& request) {
  auto* dialog = new QFileDialog(nullptr);
  dialog->setAttribute(Qt::WA_DeleteOnClose, true);
  dialog->setNameFilter(name_filter(request));
  if (request.mode == FileDialogRequest::Mode::Save) {
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QString::fromStdString(request.filter_extension));
    if (!request.default_file_name.empty()) {
      dialog->selectFile(QString::fromStdString(request.default_file_name));
    }
  } else {
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
  }
  QObject::connect(dialog, &QFileDialog::finished, dialog, [pending, dialog](int result) {
    const QStringList files = dialog->selectedFiles();
    if (result != QDialog::Accepted || files.isEmpty()) {
      pending->give(std::nullopt);
      return;
    }
    // Qt hands over names already decoded to text; encodeName gives the bytes back.
    pending->give(std::filesystem::path(QFile::encodeName(files.first()).toStdString()));
  });
  // Quitting with a dialog open cancels it, so no pool thread is left waiting.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, dialog, &QDialog::reject);
  dialog->open();
}

class QtFileDialogProvider : public FileDialogProvider {
 public:
  std::optional<std::filesystem::path> choose_file(const FileDialogRequest& request) override {
    auto pending = std::make_shared<PendingAnswer>();
    std::future<Answer> answer = pending->future();
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return std::nullopt;
    QMetaObject::invokeMethod(
        application, [pending, request] { show_dialog(pending, request); }, Qt::QueuedConnection);
    // Only the GUI side holds the answer from here on.
    pending.reset();
    return answer.get();
  }
};

}  // namespace

std::shared_ptr<FileDialogProvider> make_qt_file_dialog_provider() {
  return std::make_shared<QtFileDialogProvider>();
}

}  // namespace korvala::desktop
