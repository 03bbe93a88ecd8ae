// For pool callers each dialog is shown modeless and without a parent on the GUI thread
// (so the windows keep working and a second dialog can open) and the answer goes back to
// the waiting thread from the dialog's signals; main-thread callers get a modal dialog.
#include "qt_file_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <future>

#include "korvala/invariant.h"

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

// "Name (*.a *.b)": the one filter with every extension it offers.
QString name_filter(const FileDialogRequest& request) {
  QStringList patterns;
  for (const std::string& extension : request.filter_extensions) {
    patterns.append(QStringLiteral("*.") + QString::fromStdString(extension));
  }
  return QString::fromStdString(request.filter_name) + QStringLiteral(" (") +
         patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

void configure(QFileDialog& dialog, const FileDialogRequest& request) {
  if (request.has_filter()) dialog.setNameFilter(name_filter(request));
  if (request.mode == FileDialogRequest::Mode::Save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (request.has_filter()) {
      dialog.setDefaultSuffix(QString::fromStdString(request.filter_extensions.front()));
    }
    if (!request.default_file_name.empty()) {
      dialog.selectFile(QString::fromStdString(request.default_file_name));
    }
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
}

// Qt hands over names already decoded to text; encodeName gives the bytes back.
Answer chosen_path(const QFileDialog& dialog, int result) {
  const QStringList files = dialog.selectedFiles();
  if (result != QDialog::Accepted || files.isEmpty()) return std::nullopt;
  return std::filesystem::path(QFile::encodeName(files.first()).toStdString());
}

void show_dialog(const std::shared_ptr<PendingAnswer>& pending, const FileDialogRequest& request) {
  auto* dialog = new QFileDialog(nullptr);
  dialog->setAttribute(Qt::WA_DeleteOnClose, true);
  configure(*dialog, request);
  QObject::connect(dialog, &QFileDialog::finished, dialog,
                   [pending, dialog](int result) { pending->give(chosen_path(*dialog, result)); });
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
    // The GUI thread would wait for itself here; it has the modal form.
    check(QThread::currentThread() != application->thread(),
          "the pool file dialog was asked for on the GUI thread");
    QMetaObject::invokeMethod(
        application, [pending, request] { show_dialog(pending, request); }, Qt::QueuedConnection);
    // Only the GUI side holds the answer from here on.
    pending.reset();
    return answer.get();
  }

  std::optional<std::filesystem::path> choose_file_modal(
      const FileDialogRequest& request) override {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return std::nullopt;
    // Widgets live on the GUI thread only; other threads have the pool form.
    check(QThread::currentThread() == application->thread(),
          "the modal file dialog was asked for off the GUI thread");
    QFileDialog dialog(nullptr);
    dialog.setWindowModality(Qt::ApplicationModal);
    configure(dialog, request);
    // Quitting ends the nested loop too, and the dialog answers as cancelled.
    const int result = dialog.exec();
    return chosen_path(dialog, result);
  }
};

}  // namespace

std::unique_ptr<FileDialogProvider> make_qt_file_dialog_provider() {
  return std::make_unique<QtFileDialogProvider>();
}

}  // namespace korvala::desktop
