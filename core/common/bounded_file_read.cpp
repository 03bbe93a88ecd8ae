// Bounded whole-file reads: open without blocking (a FIFO would otherwise wait for a
// writer), check the descriptor is a regular file, then read no more than the limit.
#include "korvala/common/bounded_file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>

#include "file_descriptor.h"
#include "korvala/common/atomic_file.h"

namespace korvala {

namespace {

using detail::FileDescriptor;

constexpr std::size_t kFirstChunk = 64u * 1024u;

Unexpected<FileReadError> read_error(FileReadError::Kind kind, int error_number) {
  return unexpected(FileReadError{kind, os_error_text(error_number)});
}

template <class Buffer>
Expected<Buffer, FileReadError> read_bounded(const std::filesystem::path& path,
                                             std::size_t max_bytes) noexcept {
  using Kind = FileReadError::Kind;
  // One byte past the limit tells a file that is too large from one that just fits.
  const std::size_t limit = std::min(max_bytes, std::numeric_limits<std::size_t>::max() - 1);
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) return read_error(Kind::Unreadable, errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return read_error(Kind::Unreadable, errno);
  if (S_ISDIR(info.st_mode)) return read_error(Kind::NotRegularFile, EISDIR);
  if (!S_ISREG(info.st_mode)) {
    return unexpected(FileReadError{Kind::NotRegularFile, "Not a regular file"});
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > limit) return read_error(Kind::TooLarge, EFBIG);

  try {
    Buffer buffer;
    // The size may change while reading; the buffer grows only up to the limit + 1.
    buffer.resize(static_cast<std::size_t>(size) + 1);
    std::size_t filled = 0;
    for (;;) {
      if (filled == buffer.size()) {
        if (filled > limit) return read_error(Kind::TooLarge, EFBIG);
        const std::size_t grown =
            filled > limit / 2 ? limit + 1 : std::max(filled * 2, kFirstChunk);
        buffer.resize(std::min(limit + 1, grown));
      }
      const ssize_t got = ::read(file.get(), buffer.data() + filled, buffer.size() - filled);
      if (got < 0) {
        if (errno == EINTR) continue;
        return read_error(Kind::Unreadable, errno);
      }
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    if (filled > limit) return read_error(Kind::TooLarge, EFBIG);
    buffer.resize(filled);
    return buffer;
  } catch (const std::bad_alloc&) {
    return read_error(Kind::Unreadable, ENOMEM);
  } catch (const std::length_error&) {
    return read_error(Kind::Unreadable, ENOMEM);
  }
}

}  // namespace

Expected<std::string, FileReadError> read_whole_file(const std::filesystem::path& path,
                                                     std::size_t max_bytes) noexcept {
  return read_bounded<std::string>(path, max_bytes);
}

Expected<SecureBytes, FileReadError> read_whole_secret_file(const std::filesystem::path& path,
                                                            std::size_t max_bytes) noexcept {
  return read_bounded<SecureBytes>(path, max_bytes);
}

}  // namespace korvala
