// The concealed copy the import watcher's command needs, kept here until the platform's
// own concealed clipboard replaces it: this is the one place to swap.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "korvala/expected.h"

namespace korvala::desktop {

// Bumps the clipboard counter, puts the text on the clipboard marked as secret for
// clipboard managers, and wipes it after `seconds` (0: never) unless a newer copy or a
// lock came in between. Main thread.
Expected<void, std::string> copy_concealed_to_clipboard(std::string_view text,
                                                        std::uint64_t seconds);

}  // namespace korvala::desktop
