// The system clipboard as the vault uses it: a generation counter that ties pending
// timed wipes to their copy, and the immediate wipe.
#pragma once

#include <atomic>
#include <cstdint>

namespace korvala::platform {

// Bumped by every concealed copy and every lock; a pending wipe acts only while the
// counter still holds its own copy's value.
std::atomic<std::uint64_t>& clipboard_generation();

// Empties the clipboard. Safe from any thread (the work is posted to the GUI thread);
// does nothing without a running application; never reports a failure.
void clear_clipboard();

}  // namespace korvala::platform
