// Clipboard wipe timers on the GUI thread's event loop.
#pragma once

#include "../concealed_clipboard.h"

namespace korvala::desktop {

class QtWipeTimers : public WipeTimers {
 public:
  void start_single_shot(std::chrono::milliseconds delay, std::function<void()> fire) override;
};

}  // namespace korvala::desktop
