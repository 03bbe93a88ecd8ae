// A web page and view that stay on the program's own origin: no new windows, no
// navigation elsewhere (links, drops, scripts), no console output, no permissions.
#pragma once

#include <QWebEnginePage>
#include <QWebEngineView>

namespace korvala::desktop {

class KorvalaWebPage : public QWebEnginePage {
  Q_OBJECT

 public:
  KorvalaWebPage(QWebEngineProfile* profile, QObject* parent);

  static bool is_own_page(const QUrl& url);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                int lineNumber, const QString& sourceID) override;
};

class KorvalaWebView : public QWebEngineView {
  Q_OBJECT

 public:
  explicit KorvalaWebView(QWidget* parent);

 protected:
  // Only the editing entries of the standard menu (no reload, source view or inspector).
  void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace korvala::desktop
