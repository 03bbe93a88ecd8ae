// Placeholder until the Login Assist window lands: opening it always succeeds and shows
// nothing.
#include "assist_window_open.h"

namespace korvala::desktop {

Expected<void, std::string> open_login_assist_window(AppHandle&) { return {}; }

}  // namespace korvala::desktop
