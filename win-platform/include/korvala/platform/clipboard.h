// The system clipboard as the vault uses it: the concealed copy, a generation counter
// that ties pending timed wipes to their copy, and the immediate wipe.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "korvala/expected.h"

namespace korvala::platform {

// Bumped by every concealed copy and every lock; a pending wipe acts only while the
// counter still holds its own copy's value.
std::atomic<std::uint64_t>& clipboard_generation();

// What the copy answers when there is no application clipboard to put the text on.
inline constexpr const char* kClipboardUnavailable = "Could not open Windows Clipboard";

// On the GUI thread: bumps the counter (also when the copy then fails), then puts the
// text on the clipboard (never the primary selection) marked for clipboard managers to
// skip. Returns the counter value of this copy, which its timed wipe hands to
// clear_clipboard_if_current when it fires.
Expected<std::uint64_t, std::string> copy_concealed_to_clipboard(std::string_view text);

// Empties the clipboard. Safe from any thread (the work is posted to the GUI thread, and
// then done only if no copy or lock came in between); does nothing without a running
// application; never reports a failure.
void clear_clipboard();

// Empties the clipboard only while the counter still holds `generation`, checked when
// the wipe runs on the GUI thread. Safe from any thread.
void clear_clipboard_if_current(std::uint64_t generation);

}  // namespace korvala::platform
