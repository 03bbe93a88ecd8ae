// Web windows made at run time from a configuration (the Login Assist pill): the flags
// as X11 hints, and positions in device pixels.
#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>

#include "../app_context.h"
#include "../app_handle.h"
#include "korvala/expected.h"

class QWebEngineProfile;

namespace korvala::desktop {

class Dispatcher;
class WebHost;

struct WebWindow {
  QWidget* window = nullptr;
  WebHost* host = nullptr;  // the page's own channel object
};

// Builds the window with its own page and channel, places and shows it. A window that
// does not accept focus is shown without being activated.
Expected<WebWindow, std::string> create_web_window(const WindowConfig& config,
                                                   QWebEngineProfile& profile,
                                                   Dispatcher& dispatcher);

// The window's position in device pixels. The last position set is kept beside the
// logical one Qt holds, so steps smaller than a logical pixel add up instead of being
// rounded away at every step.
PhysicalPosition physical_window_position(QWidget& window);
void set_physical_window_position(QWidget& window, PhysicalPosition position);

}  // namespace korvala::desktop
