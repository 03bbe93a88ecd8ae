// Opening (or re-showing) the Login Assist window beside a browser.
#pragma once

#include <string>

#include "app_handle.h"
#include "korvala/expected.h"

namespace korvala::desktop {

Expected<void, std::string> open_login_assist_window(AppHandle& app);

}  // namespace korvala::desktop
