// Making run-time web windows and moving them in device pixels.
#include "assist_window.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "../dispatcher.h"
#include "web_host.h"
#include "web_page.h"

namespace korvala::desktop {

namespace {

constexpr const char* kPhysicalProperty = "korvalaPhysicalPosition";
constexpr const char* kLogicalProperty = "korvalaLogicalPosition";

xcb_connection_t* qt_connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// Qt puts no skip-taskbar state on tool windows. On the unmapped window the property is
// set directly (Qt merges ABOVE into it when it maps the window); the native window may
// still be made anew at the first show (the web view changes its surface type), so once
// mapped the state is also asked of the window manager, as EWMH has clients do.
void add_skip_taskbar_state(QWidget& window, bool mapped) {
  xcb_connection_t* connection = qt_connection();
  if (!connection) return;
  const xcb_atom_t state = intern(connection, "_NET_WM_STATE");
  const xcb_atom_t skip = intern(connection, "_NET_WM_STATE_SKIP_TASKBAR");
  if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE) return;
  const auto id = static_cast<xcb_window_t>(window.winId());
  if (!mapped) {
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &skip);
    return;
  }
  const xcb_setup_t* setup = xcb_get_setup(connection);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  if (screens.rem == 0) return;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = id;
  message.type = state;
  message.data.data32[0] = 1;  // _NET_WM_STATE_ADD
  message.data.data32[1] = skip;
  message.data.data32[3] = 1;  // from a normal application
  xcb_send_event(connection, 0, screens.data->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection);
}

qreal pixel_ratio(QWidget& window) {
  QWindow* handle = window.windowHandle();
  const qreal ratio = handle ? handle->devicePixelRatio() : window.devicePixelRatioF();
  return ratio > 0 ? ratio : 1.0;
}

// Screens keep their origin in device pixels; Qt scales about it.
QPoint screen_origin(QWidget& window) {
  QScreen* screen = window.screen();
  return screen ? screen->geometry().topLeft() : QPoint();
}

int to_int(double value) {
  return static_cast<int>(std::clamp<double>(std::llround(value), std::numeric_limits<int>::min(),
                                             std::numeric_limits<int>::max()));
}

}  // namespace

Expected<WebWindow, std::string> create_web_window(const WindowConfig& config,
                                                   QWebEngineProfile& profile,
                                                   Dispatcher& dispatcher) {
  auto* window = new QWidget;
  Qt::WindowFlags flags = config.skip_taskbar ? Qt::Tool : Qt::Window;
  if (!config.decorations) flags |= Qt::FramelessWindowHint;
  if (config.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  if (!config.accepts_focus) flags |= Qt::WindowDoesNotAcceptFocus;
  window->setWindowFlags(flags);
  // After the flags: Qt drops it for tool windows, and the program ends with its last
  // window whatever kind it is.
  window->setAttribute(Qt::WA_QuitOnClose, true);
  window->setAttribute(Qt::WA_DeleteOnClose, true);
  if (!config.accepts_focus) window->setAttribute(Qt::WA_ShowWithoutActivating, true);
  window->setWindowTitle(QString::fromStdString(config.title));

  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new KorvalaWebView(window);
  auto* page = new KorvalaWebPage(&profile, view);
  auto* channel = new QWebChannel(page);
  auto* host = new WebHost(dispatcher, channel);
  channel->registerObject(QStringLiteral("korvalaHost"), host);
  page->setWebChannel(channel, QWebEngineScript::MainWorld);
  view->setPage(page);
  layout->addWidget(view);

  if (config.resizable) {
    window->setMinimumSize(config.min_width, config.min_height);
    window->resize(config.width, config.height);
  } else {
    window->setFixedSize(config.width, config.height);
  }
  if (config.x && config.y) window->move(*config.x, *config.y);

  // The native window now, so its state can be set before the first map.
  if (window->winId() == 0) {
    delete window;
    return unexpected(std::string("the window system gave no window"));
  }
  if (config.skip_taskbar) add_skip_taskbar_state(*window, false);
  page->load(QUrl(QString::fromStdString(app_page_url(config.page))));
  window->show();
  if (config.skip_taskbar) add_skip_taskbar_state(*window, true);
  return WebWindow{window, host};
}

PhysicalPosition physical_window_position(QWidget& window) {
  const QPoint logical = window.pos();
  const QVariant kept = window.property(kPhysicalProperty);
  if (kept.isValid() && window.property(kLogicalProperty).toPoint() == logical) {
    const QPoint physical = kept.toPoint();
    return PhysicalPosition{physical.x(), physical.y()};
  }
  const qreal ratio = pixel_ratio(window);
  const QPoint origin = screen_origin(window);
  return PhysicalPosition{to_int(origin.x() + (logical.x() - origin.x()) * ratio),
                          to_int(origin.y() + (logical.y() - origin.y()) * ratio)};
}

void set_physical_window_position(QWidget& window, PhysicalPosition position) {
  const qreal ratio = pixel_ratio(window);
  const QPoint origin = screen_origin(window);
  // Rounded to nearest: truncation would never move the window by one device pixel at
  // ratios between 1 and 2.
  const QPoint logical(to_int(origin.x() + (static_cast<double>(position.x) - origin.x()) / ratio),
                       to_int(origin.y() + (static_cast<double>(position.y) - origin.y()) / ratio));
  window.move(logical);
  window.setProperty(kPhysicalProperty, QPoint(position.x, position.y));
  window.setProperty(kLogicalProperty, window.pos());
}

}  // namespace korvala::desktop
