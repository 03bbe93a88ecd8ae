// File-system services shared by the desktop program: the per-user data folder,
// user-only files, shredding and the folders the import watcher looks into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "korvala/expected.h"

namespace korvala::platform {

// LOCALAPPDATA, else HOME/.local/share, else USERPROFILE/.local/share, else the
// temporary folder. Creates nothing.
std::filesystem::path local_data_dir();

// Mode 0600 for a file, 0700 for a folder; success when nothing is at the path. The mode
// is never changed through a symbolic link, nor for what the current user does not own,
// nor for anything but a file or a folder: each is refused with its own text.
Expected<void, std::string> restrict_file_to_current_user(const std::filesystem::path& path);

// Overwrites a regular file with one random block (repeated) and then zeros, and
// deletes it. A symbolic link is deleted without touching what it points to.
// Only a failed deletion is reported: "Failed to remove shredded file: {error}".
Expected<void, std::string> shred_file(const std::filesystem::path& path);

// Downloads and Desktop under USERPROFILE, each only when it is a folder. Without
// USERPROFILE, the XDG_DOWNLOAD_DIR and XDG_DESKTOP_DIR of the user's user-dirs.dirs
// (one naming the home folder itself is passed over), else HOME/Downloads and
// HOME/Desktop.
std::vector<std::filesystem::path> radar_watch_dirs();

}  // namespace korvala::platform

namespace korvala::platform::test_seams {

// Sees every write of shred_file: pass 0 is the random pass, pass 1 the zero pass.
// Shipped code never sets it; an empty function removes it.
using ShredWriteObserver = std::function<void(int pass, std::uint64_t offset,
                                              const std::uint8_t* bytes, std::size_t length)>;
void set_shred_write_observer(ShredWriteObserver observer);

}  // namespace korvala::platform::test_seams
