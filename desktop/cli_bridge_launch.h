// How switching the CLI bridge on starts its server thread, one of the platform services:
// the program hands in the real server, tests a recording fake.
#pragma once

#include <atomic>
#include <memory>

namespace korvala::desktop {

struct AppSessionState;

class CliBridgeStarter {
 public:
  virtual ~CliBridgeStarter() = default;
  // Starts a detached thread that serves while `run_flag` is true; false when no thread
  // could be started.
  virtual bool start(std::shared_ptr<std::atomic<bool>> run_flag,
                     std::shared_ptr<AppSessionState> state) = 0;
};

}  // namespace korvala::desktop
