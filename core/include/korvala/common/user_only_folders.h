// The program's own folders under its data folder: made readable, writable and
// enterable by the current user only, whatever the umask, and narrowed back when wider.
#pragma once

#include <filesystem>
#include <string>

#include "korvala/expected.h"

namespace korvala {

// Creates `folder` and every missing parent with mode 0700, whatever the umask. Folders
// that exist already (a link to a folder included) are left as they are. The error is
// the system's message, e.g. "Not a directory (os error 20)".
Expected<void, std::string> make_user_only_directories(const std::filesystem::path& folder);

// Narrows `folder` and every folder below it to 0700 where the current user owns it and
// another account may read, write or enter it. Links are not followed; folders of other
// owners and anything that cannot be read are left as they are.
void narrow_user_only_folders(const std::filesystem::path& folder) noexcept;

}  // namespace korvala
