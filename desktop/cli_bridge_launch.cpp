// The registered CLI bridge starter.
#include "cli_bridge_launch.h"

#include <mutex>

namespace korvala::desktop {

namespace {
// Keeps one process-wide starter and its mutex as function-local statics, built on first use, so
// registration does not depend on the initialization order of other files.
std::mutex& starter_mutex() {
  static std::mutex mutex;
  return mutex;
}
CliBridgeStarter& starter() {
  static CliBridgeStarter instance;
  return instance;
}
}  // namespace

void set_cli_bridge_starter(CliBridgeStarter new_starter) {
  std::lock_guard lock(starter_mutex());
  starter() = std::move(new_starter);
}

bool start_cli_bridge_thread(std::shared_ptr<std::atomic<bool>> run_flag,
                             std::shared_ptr<AppSessionState> state) {
  CliBridgeStarter current;
  {
    // Only the copy is made under the lock; the starter runs outside it, so it may itself register
    // another without deadlock.
    std::lock_guard lock(starter_mutex());
    current = starter();
  }
  // Calling an empty std::function would throw, so no starter counts as not started.
  return current ? current(std::move(run_flag), std::move(state)) : false;
}

}  // namespace korvala::desktop
