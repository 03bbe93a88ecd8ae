// The Qt shell's modal file dialog under the offscreen platform: what each request puts
// in the dialog, and calls that reach the dispatcher while it is open being answered
// after it.
#include "shell/qt_file_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>
#include <functional>
#include <thread>

#include "dispatcher.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace korvala::desktop;
using korvala::desktop::testing::FakeAppHandle;
using korvala::desktop::testing::FakeServices;
using korvala::desktop::testing::RecordingBridgeStarter;

namespace {

// Drives real Qt file dialogs without a display and checks both what they show and how the
// dispatcher behaves while one is open. A test first queues its actions with when_shown() and then
// makes the call that opens the dialog; that call blocks in a nested event loop, where the queued
// actions run and close the dialog. Queuing afterwards would be too late, as the call would still
// be waiting. The second test puts a Dispatcher on top and records the order of events in a shared
// trace.
class QtFileDialogs : public ::testing::Test {
 protected:
  QtFileDialogs() {
    // Must come before the QApplication is built, since Qt picks its platform plugin there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    application_ = std::make_unique<QApplication>(argc_, argv_);
  }

  // Runs `drive` on the dialog once the nested loop shows it; a dialog left open by a
  // failed check is cancelled so the test ends.
  static void when_shown(std::function<void(QFileDialog&)> drive) {
    // A zero timer fires when an event loop next runs, which here is the dialog's own. The
    // function is captured by value because when_shown() has returned by then.
    QTimer::singleShot(0, [drive] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      EXPECT_NE(dialog, nullptr);
      if (!dialog) return;
      drive(*dialog);
      if (dialog->isVisible()) dialog->reject();
    });
  }

  TempDir folder_;
  // Member initialisers run before the constructor body, so the provider is made while there is no
  // QApplication yet; its factory must not need one.
  std::unique_ptr<FileDialogProvider> dialogs_ = make_qt_file_dialog_provider();

 private:
  // QApplication keeps references to argc and argv, so both must outlive it. Members are destroyed
  // in reverse order, so application_ has to stay declared after them.
  int argc_ = 1;
  char name_[16] = "desktop_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
};

TEST_F(QtFileDialogs, ModalDialogCarriesTheRequest) {
  FileDialogRequest no_filter;
  no_filter.mode = FileDialogRequest::Mode::Save;
  no_filter.default_file_name = "report 1.txt";
  FileDialogRequest one_filter;
  one_filter.filter_name = "Korvala Vault (.krvault)";
  one_filter.filter_extensions = {"krvault"};
  FileDialogRequest two_extensions;
  two_extensions.mode = FileDialogRequest::Mode::Save;
  two_extensions.filter_name = "Credentials Export (.csv, .json)";
  two_extensions.filter_extensions = {"csv", "json"};
  two_extensions.default_file_name = "export.csv";
  struct Case {
    FileDialogRequest request;
    QFileDialog::AcceptMode accept_mode;
    QStringList filters;
    QString suffix;
    QString proposed;
  };
  // The filter entry is the given name followed by the patterns, as in "(*.csv *.json)". The
  // suffix is the first extension and is set for saving: the open request has an extension too,
  // yet expects none. That request never sets a mode, so it also checks that opening is the
  // default.
  const Case cases[] = {
      // Qt's own entry when it is given no filter: every file is shown.
      {no_filter, QFileDialog::AcceptSave, {"All Files (*)"}, "", "report 1.txt"},
      {one_filter, QFileDialog::AcceptOpen, {"Korvala Vault (.krvault) (*.krvault)"}, "", ""},
      {two_extensions,
       QFileDialog::AcceptSave,
       {"Credentials Export (.csv, .json) (*.csv *.json)"},
       "csv",
       "export.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.filter_name + " " + c.request.default_file_name);
    // The checks on the dialog live in the callback, so without this flag a callback that never
    // ran would let the case pass.
    bool shown = false;
    when_shown([&](QFileDialog& dialog) {
      shown = true;
      EXPECT_TRUE(dialog.isModal());
      EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
      EXPECT_EQ(dialog.acceptMode(), c.accept_mode);
      EXPECT_EQ(dialog.nameFilters(), c.filters);
      EXPECT_EQ(dialog.defaultSuffix(), c.suffix);
      const QStringList selected = dialog.selectedFiles();
      // Only the file name is compared, because selectedFiles() gives full paths that depend on
      // the current folder.
      EXPECT_EQ(selected.isEmpty() ? QString() : QFileInfo(selected.front()).fileName(),
                c.proposed);
      dialog.reject();
    });
    EXPECT_EQ(dialogs_->choose_file_modal(c.request), std::nullopt);  // cancelled
    EXPECT_TRUE(shown);
  }
}

// Keeps main-thread work for the event loop, as the shell's executor does.
class QueueingExecutor : public Executor {
 public:
  void run_blocking(std::function<void()> work) override { std::thread(std::move(work)).join(); }
  void post_to_main(std::function<void()> work) override {
    // Queued even when the caller is already on the main thread, so the work never runs inside the
    // call that posted it.
    QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
  }
};

// The commands are plain functions and cannot capture the test's vector. They use this pointer
// unchecked, so it must be set before the first call and stay set until the last command has run.
std::vector<std::string>* g_trace = nullptr;

CommandResult save_out_command(const CommandArgs&, CommandContext& context) {
  FileDialogRequest request;
  request.mode = FileDialogRequest::Mode::Save;
  request.default_file_name = "secret.bin";
  std::optional<fs::path> chosen = context.services.file_dialogs.choose_file_modal(request);
  // Reached once the nested loop has ended, so this entry marks the moment from which waiting
  // calls may run.
  g_trace->push_back("dialog closed");
  return chosen ? "\"" + chosen->string() + "\"" : std::string("null");
}
CommandResult ping_command(const CommandArgs&, CommandContext&) {
  g_trace->push_back("ping runs");
  return std::string("true");
}

TEST_F(QtFileDialogs, CallSentWhileTheModalDialogIsOpenIsAnsweredAfterIt) {
  FakeAppHandle app;
  RecordingBridgeStarter bridge;
  FakeServices fakes;
  PlatformServices services{*dialogs_, bridge, fakes.clipboard, fakes.keyboard,
                            fakes.target_windows, fakes.programs};
  QueueingExecutor executor;
  auto state = std::make_shared<AppSessionState>(default_preferences(process_environment()),
                                                 new_vault_engine_handle("/nowhere/v.krvault"));
  const CommandSpec table[] = {{"save_out", RunsOn::Main, &save_out_command},
                               {"ping", RunsOn::Main, &ping_command}};
  Dispatcher dispatcher(state, app, services, executor, table);
  std::vector<std::string> trace;
  g_trace = &trace;
  auto answer_of = [&](std::string name) {
    // The name is copied because the ping's answer arrives after the callback that sent it has
    // returned.
    return [&trace, name](CommandResult r) {
      trace.push_back(name + " answered " + std::string(r.value().view()));
    };
  };

  const fs::path chosen = folder_.path() / "out.bin";
  when_shown([&](QFileDialog& dialog) {
    trace.push_back("dialog shown");
    // Sent while save_out is still on the stack below. A failed ASSERT leaves just this lambda,
    // and when_shown() then cancels the dialog, so the outer call still returns.
    ASSERT_TRUE(dispatcher.invoke_handler(
        CommandCall{"ping", korvala::json::Value::object(), answer_of("ping")}));
    trace.push_back("ping sent");
    dialog.selectFile(QString::fromStdString(chosen.string()));
    // QFileDialog declares accept() protected while QDialog has it public. The call is virtual, so
    // the file dialog's own version still runs.
    static_cast<QDialog&>(dialog).accept();  // the user clicks Save
  });
  ASSERT_TRUE(dispatcher.invoke_handler(
      CommandCall{"save_out", korvala::json::Value::object(), answer_of("save_out")}));
  // No event loop is run between the outer call and this line, so the waiting ping must already
  // have been run and answered when that call returned.
  g_trace = nullptr;
  EXPECT_EQ(trace, (std::vector<std::string>{"dialog shown", "ping sent", "dialog closed",
                                             "save_out answered \"" + chosen.string() + "\"",
                                             "ping runs", "ping answered true"}));
  EXPECT_FALSE(fs::exists(chosen));  // the dialog only names the file
}

}  // namespace
