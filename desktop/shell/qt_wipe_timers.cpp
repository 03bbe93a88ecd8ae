// Single-shot timers of the running application; without one nothing fires.
#include "qt_wipe_timers.h"

#include <QCoreApplication>
#include <QTimer>

namespace korvala::desktop {

void QtWipeTimers::start_single_shot(std::chrono::milliseconds delay, std::function<void()> fire) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QTimer::singleShot(delay, app, std::move(fire));
}

}  // namespace korvala::desktop
