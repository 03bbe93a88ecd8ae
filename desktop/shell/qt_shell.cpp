// The Qt shell: the scheme handler serving the embedded files, the off-the-record
// profile with the bridge scripts, window "main", the application handle and the pool.
#include "qt_shell.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWidget>
#include <cstdlib>
#include <map>
#include <vector>

#include "../asset_server.h"
#include "../dispatcher.h"
#include "../shell_setup.h"
#include "answer_pickup.h"
#include "bridge_script.h"
#include "qt_app_handle.h"
#include "qt_shell_integration.h"
#include "web_host.h"
#include "web_page.h"

namespace korvala::desktop {

namespace {

// Builds the desktop program around one web view and runs it until the event loop ends.
// register_app_scheme has to come first; run_shell then makes the application, the profile that
// serves and scripts the pages, the dispatcher, and the window with its page, channel and host
// object, and last runs the setup step. A page's call passes through WebHost to the dispatcher,
// which is given QtExecutor for threads and QtAppHandle for windows and events. Both reach the GUI
// thread through post_to_gui.
QByteArray scheme_name() {
  return QByteArray(kAppScheme.data(), static_cast<qsizetype>(kAppScheme.size()));
}

// A waiting answer's bytes, wiped when the request is done with them.
class WipingAnswerBuffer : public QBuffer {
 public:
  WipingAnswerBuffer(const SecretText& answer, QObject* parent)
      : QBuffer(parent), bytes_(answer.data(), static_cast<qsizetype>(answer.size())) {
    setBuffer(&bytes_);
  }
  ~WipingAnswerBuffer() override {
    close();
    wipe_bytes(bytes_.data(), static_cast<std::size_t>(bytes_.size()));
  }

 private:
  QByteArray bytes_;
};

bool from_app_pages(const QUrl& initiator) {
  return initiator.scheme() == QLatin1String(scheme_name()) &&
         initiator.host() ==
             QLatin1String(kAppHost.data(), static_cast<qsizetype>(kAppHost.size()));
}

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  AppSchemeHandler(AnswerPickup& pickup, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), pickup_(pickup) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    if (job->requestMethod() != "GET") {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    const QUrl url = job->requestUrl();
    const std::string path = url.path().toStdString();
    if (path.starts_with(kAnswerPickupPrefix)) {
      serve_answer(job, url, path);
      return;
    }
    auto asset = serve_app_asset(url.host().toStdString(), url.path().toStdString());
    if (!asset) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto* buffer = new QBuffer(job);
    buffer->setData(asset->body.data(), static_cast<qsizetype>(asset->body.size()));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(asset->content_type), buffer);
  }

 private:
  // Answers are for the program's own pages only, and each is handed out once.
  void serve_answer(QWebEngineUrlRequestJob* job, const QUrl& url, const std::string& path) {
    if (url.host().toStdString() != kAppHost || !from_app_pages(job->initiator())) {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    std::optional<SecretText> answer = pickup_.take(path);
    if (!answer) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto* buffer = new WipingAnswerBuffer(*answer, job);
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("application/json; charset=utf-8"), buffer);
  }

  AnswerPickup& pickup_;
};

// Work is queued even when the caller is on the GUI thread, so it runs after this returns and must
// own whatever it uses.
void post_to_gui(std::function<void()> work) {
  // A thread may still post while the process ends; without an application, drop it.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
  }
}

class QtExecutor : public Executor {
 public:
  QtExecutor() {
    // No small cap: every asynchronous call gets its own thread, as many as are running.
    pool_.setMaxThreadCount(512);
    // A thread idle for 30000 ms, half a minute, ends. Work beyond the 512 running threads waits
    // in the pool's queue.
    pool_.setExpiryTimeout(30000);
  }
  void run_blocking(std::function<void()> work) override { pool_.start(std::move(work)); }
  void post_to_main(std::function<void()> work) override { post_to_gui(std::move(work)); }

 private:
  // The pool's destructor waits for running work, so run_shell cannot return while a task is still
  // busy.
  QThreadPool pool_;
};

QWebEngineScript make_script(const QString& name, const QString& source) {
  QWebEngineScript script;
  script.setName(name);
  script.setSourceCode(source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  // The main world is where the page's own scripts run. It must be the same world that
  // setWebChannel is given in run_shell, or the bridge would not see the transport.
  script.setWorldId(QWebEngineScript::MainWorld);
  // The channel has one transport per page: frames would share and confuse it.
  script.setRunsOnSubFrames(false);
  return script;
}

// Reads the client script that Qt's web channel module carries as a resource. A missing resource
// gives an empty string, which run_shell turns into an error.
QString web_channel_script() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

}  // namespace

Expected<QWebEngineProfile*, std::string> make_app_profile(QObject& parent, AnswerPickup& pickup) {
  QString channel_script = web_channel_script();
  if (channel_script.isEmpty()) return unexpected(std::string("the web channel script is missing"));

  // No storage name: off the record, nothing of the pages is kept on disk.
  auto* profile = new QWebEngineProfile(&parent);
  profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile->setSpellCheckEnabled(false);
  profile->installUrlSchemeHandler(scheme_name(), new AppSchemeHandler(pickup, profile));
  profile->scripts()->insert(make_script(QStringLiteral("qwebchannel"), channel_script));
  profile->scripts()->insert(make_script(
      QStringLiteral("korvala-bridge"),
      QString::fromUtf8(kBridgeScript.data(), static_cast<qsizetype>(kBridgeScript.size()))));
  return profile;
}

void register_app_scheme() {
  QWebEngineUrlScheme scheme(scheme_name());
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
  QWebEngineUrlScheme::registerScheme(scheme);
}

Expected<int, std::string> run_shell(int& argc, char** argv, const AppContext& context,
                                     const std::shared_ptr<AppSessionState>& state,
                                     PlatformServices& services, bool screen_shield_at_start,
                                     const ShellOptions& options) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // Outlives the application, whose profile's scheme handler hands its answers out.
  AnswerPickup pickup;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromStdString(context.product_name));
  QApplication::setApplicationVersion(QString::fromStdString(context.version));
  QApplication::setOrganizationDomain(QString::fromStdString(context.identifier));
  if (context.default_icon_png) {
    QPixmap icon;
    if (icon.loadFromData(reinterpret_cast<const uchar*>(context.default_icon_png->data()),
                          static_cast<uint>(context.default_icon_png->size()), "PNG")) {
      QApplication::setWindowIcon(QIcon(icon));
    }
  }

  KORVALA_TRY(profile, make_app_profile(app, pickup));

  QtAppHandle handle;
  QtExecutor executor;
  Dispatcher dispatcher(state, handle, services, executor);
  handle.attach(*profile, dispatcher);

  const WindowConfig& config = context.main_window;
  auto* window = new QWidget;
  window->setAttribute(Qt::WA_DeleteOnClose, true);
  window->setWindowTitle(QString::fromStdString(config.title));
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new KorvalaWebView(window);
  auto* page = new KorvalaWebPage(profile, view);
  auto* channel = new QWebChannel(page);
  auto* host = new WebHost(dispatcher, channel, &pickup);
  channel->registerObject(QStringLiteral("korvalaHost"), host);
  page->setWebChannel(channel, QWebEngineScript::MainWorld);
  view->setPage(page);
  layout->addWidget(view);
  window->setMinimumSize(config.min_width, config.min_height);
  window->resize(config.width, config.height);
  if (config.centered) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect area = screen->availableGeometry();
      window->move(area.x() + (area.width() - config.width) / 2,
                   area.y() + (area.height() - config.height) / 2);
    }
  }
  handle.add_window(config.label, window, host);
  page->load(QUrl(QString::fromStdString(app_page_url(config.page))));
  window->show();

  QtShellIntegration integration(options.watcher_seams, options.shortcut_allowed);
  if (auto setup = setup_app(handle, state, screen_shield_at_start, integration); !setup) {
    return unexpected(setup.error());
  }
  const int status = app.exec();
  // A secret whose wipe is still pending would otherwise be handed to a clipboard manager.
  services.clipboard.clear_pending_wipe_at_exit();
  QCoreApplication::processEvents();
  flush_display();
  // The watcher and the bridge threads are never joined and still use the state, the
  // handle and the services: the process ends here, with nothing torn down under them.
  std::_Exit(status);
}

}  // namespace korvala::desktop
