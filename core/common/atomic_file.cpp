// Crash-safe, user-only whole-file writes (temporary file, fsync, rename, fsync folder).
#include "korvala/common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "file_descriptor.h"

namespace korvala {

namespace {

using detail::FileDescriptor;

// Same as the kernel's own limit on nested links.
constexpr int kMaxLinkDepth = 40;

Unexpected<std::string> failure(int error_number) {
  return unexpected(os_error_text(error_number));
}

// Where the save lands. A link at `path` is followed only when the user can have made it:
// every link on the way and the file at its end belong to the user and that file is a
// regular one. Anything else (a link planted by another account, a dangling one, one to
// a folder or a device, a loop) is not followed, so the rename replaces the link itself
// and nothing outside is touched.
Expected<std::filesystem::path, std::string> save_target(const std::filesystem::path& path) {
  const uid_t user = ::geteuid();
  std::filesystem::path current = path;
  for (int depth = 0; depth <= kMaxLinkDepth; ++depth) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (depth == 0 && errno != ENOENT) return failure(errno);
      return path;
    }
    if (!S_ISLNK(info.st_mode)) {
      if (depth == 0) return path;
      return S_ISREG(info.st_mode) && info.st_uid == user ? current : path;
    }
    if (info.st_uid != user) return path;
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0) return path;
    target.resize(static_cast<std::size_t>(length));
    std::filesystem::path next(target);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return path;
}

std::filesystem::path temporary_name(const std::filesystem::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  auto ticks =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::string name = "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                     std::to_string(ticks % 1000000007u) + "-" +
                     std::to_string(counter.fetch_add(1));
  return target.parent_path() / name;
}

Expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return failure(errno);
    }
    done += static_cast<std::size_t>(written);
  }
  return {};
}

}  // namespace

std::string os_error_text(int error_number) {
  char buffer[256] = {};
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

Expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes) {
  return write_file_atomically(path, bytes, NewFileMode::UserOnly);
}

Expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes,
                                                  NewFileMode mode) {
  KORVALA_TRY(target, save_target(path));
  if (target.filename().empty()) return failure(EISDIR);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = temporary_name(target);
    // O_EXCL|O_NOFOLLOW: never reuse or follow something planted under our name.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                mode == NewFileMode::UserOnly ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return failure(errno);
  }
  if (fd < 0) return failure(EEXIST);
  FileDescriptor file(fd);

  auto discard = [&](int error_number) {
    file.close();
    ::unlink(temporary.c_str());
    return failure(error_number);
  };
  // The umask may have narrowed the mode; a user-only file must be exactly owner
  // read/write. An ordinary file keeps what the umask left of 0666.
  if (mode == NewFileMode::UserOnly && ::fchmod(file.get(), 0600) != 0) return discard(errno);
  if (auto written = write_all(file.get(), bytes); !written) {
    file.close();
    ::unlink(temporary.c_str());
    return written;
  }
  if (::fsync(file.get()) != 0) return discard(errno);
  if (int closed = file.close(); closed != 0) {
    ::unlink(temporary.c_str());
    return failure(closed);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int error_number = errno;
    ::unlink(temporary.c_str());
    return failure(error_number);
  }
  // The rename itself is durable only once the folder's entry is on disk.
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.valid()) ::fsync(directory.get());
  return {};
}

Expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                  std::string_view text) {
  return write_file_atomically(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                          text.size()));
}

}  // namespace korvala
