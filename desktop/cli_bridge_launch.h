// How switching the CLI bridge on starts its server thread. The bridge server registers
// its starter at start-up; without one, nothing serves and the switch only keeps its
// run flag.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace korvala::desktop {

struct AppSessionState;

// Starts a detached thread that serves while `run_flag` is true; false when no thread
// could be started.
using CliBridgeStarter = std::function<bool(std::shared_ptr<std::atomic<bool>> run_flag,
                                            std::shared_ptr<AppSessionState> state)>;

void set_cli_bridge_starter(CliBridgeStarter starter);
bool start_cli_bridge_thread(std::shared_ptr<std::atomic<bool>> run_flag,
                             std::shared_ptr<AppSessionState> state);

}  // namespace korvala::desktop
