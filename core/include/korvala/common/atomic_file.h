// Whole-file writes that a crash cannot tear: a user-only temporary file beside the
// target, flushed to disk, then renamed over it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "korvala/expected.h"

namespace korvala {

// Replaces the content of `path` with `bytes`, creating the file when it is missing.
// The new file is readable and writable by its owner only (0600). A reader sees
// either the old content or the new one, never a mix; after a crash the old content
// is still there. A symbolic link at `path` is followed (the link stays, the temporary
// file is made beside the file it ends at) only when the links and that file belong to
// the current user and the file is a regular one; any other link is replaced by the new
// file, and what it pointed to is left untouched.
// The error is the system's message, e.g. "Permission denied (os error 13)".
Expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes);
Expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                  std::string_view text);

// Who may read a file written for the user to take elsewhere (an attachment saved out):
// the same write, but the new file starts from 0666 and the umask narrows it, as any
// program's saved file would.
enum class NewFileMode : std::uint8_t { UserOnly, Ordinary };
Expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes,
                                                  NewFileMode mode);

// The system's text for an errno value, in the form "<strerror> (os error N)".
std::string os_error_text(int error_number);

}  // namespace korvala
