// Navigation, window and permission rules of the program's web pages.
#include "web_page.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QWebEngineSettings>

#include "../app_context.h"

namespace korvala::desktop {

// Keeps the web view on the program's own pages and cuts the browser features around them. The
// constructor switches off settings and denies permission requests, the page's overrides decide on
// navigation, new windows and console messages, and the view filters its context menu. Navigation
// rests on is_own_page, which compares scheme and host.
KorvalaWebPage::KorvalaWebPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {
  QWebEngineSettings* s = settings();
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
  s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
  s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
  // A request is answered with a refusal at once, so the page's own call fails instead of staying
  // open.
  connect(this, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl& origin, QWebEnginePage::Feature feature) {
            setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
          });
}

bool KorvalaWebPage::is_own_page(const QUrl& url) {
  return url.scheme() ==
             QLatin1String(kAppScheme.data(), static_cast<qsizetype>(kAppScheme.size())) &&
         url.host() == QLatin1String(kAppHost.data(), static_cast<qsizetype>(kAppHost.size()));
}

bool KorvalaWebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
  if (is_own_page(url)) return true;
  // Frames the pages build themselves have no origin of their own.
  return !isMainFrame && (url == QUrl("about:blank") || url == QUrl("about:srcdoc"));
}

// With no page returned, window.open and links with a new-window target lead nowhere.
QWebEnginePage* KorvalaWebPage::createWindow(WebWindowType) { return nullptr; }

void KorvalaWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                              const QString&) {}

KorvalaWebView::KorvalaWebView(QWidget* parent) : QWebEngineView(parent) { setAcceptDrops(false); }

void KorvalaWebView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  const QWebEnginePage::WebAction allowed[] = {
      QWebEnginePage::Undo,      QWebEnginePage::Redo,  QWebEnginePage::Cut,
      QWebEnginePage::Copy,      QWebEnginePage::Paste, QWebEnginePage::PasteAndMatchStyle,
      QWebEnginePage::SelectAll,
  };
  // actions() returns a list of its own, so removing entries from the menu does not disturb the
  // loop.
  for (QAction* action : menu->actions()) {
    bool keep = action->isSeparator();
    for (QWebEnginePage::WebAction web_action : allowed) {
      if (action == page()->action(web_action)) keep = true;
    }
    if (!keep) menu->removeAction(action);
  }
  // Separators are kept above, so a menu may hold nothing else; it is then deleted unshown.
  bool any = false;
  for (QAction* action : menu->actions()) any = any || !action->isSeparator();
  if (any) {
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    menu->popup(event->globalPos());
  } else {
    delete menu;
  }
}

}  // namespace korvala::desktop
