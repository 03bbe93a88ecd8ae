// Reading a whole file that someone else may have swapped for a folder, a FIFO, a device
// or something huge: only a regular file, at most a given size, never blocking on open,
// never throwing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"

namespace korvala {

struct FileReadError {
  enum class Kind : std::uint8_t { Unreadable, NotRegularFile, TooLarge };
  Kind kind = Kind::Unreadable;
  // The system's message, e.g. "No such file or directory (os error 2)"; a folder gives
  // "Is a directory (os error 21)", a file past the limit "File too large (os error 27)".
  std::string message;
};

// The whole content of the regular file at `path` (a link to one is followed), when it
// holds at most `max_bytes` bytes.
Expected<std::string, FileReadError> read_whole_file(const std::filesystem::path& path,
                                                     std::size_t max_bytes) noexcept;

// The same into a buffer that wipes itself, for keys and other secrets.
Expected<SecureBytes, FileReadError> read_whole_secret_file(const std::filesystem::path& path,
                                                            std::size_t max_bytes) noexcept;

}  // namespace korvala
