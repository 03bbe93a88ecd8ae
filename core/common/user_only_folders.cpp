// User-only folders: mkdir with 0700, then the exact mode set through a descriptor that
// refuses links, so a umask or an entry swapped in meanwhile cannot widen or redirect it.
#include "korvala/common/user_only_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "file_descriptor.h"
#include "korvala/common/atomic_file.h"

namespace korvala {

namespace {

using detail::FileDescriptor;

constexpr mode_t kUserOnlyFolder = 0700;

// Sets 0700 on the folder at `path` when it is one of the user's own; `only_if_wider`
// leaves folders that are already narrow enough alone. Returns the errno, 0 on success.
int narrow_folder(const std::filesystem::path& path, bool only_if_wider) noexcept {
  FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return errno;
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return EPERM;
  if (only_if_wider && (info.st_mode & 077) == 0) return 0;
  if ((info.st_mode & 07777) == kUserOnlyFolder) return 0;
  return ::fchmod(folder.get(), kUserOnlyFolder) == 0 ? 0 : errno;
}

}  // namespace

Expected<void, std::string> make_user_only_directories(const std::filesystem::path& folder) {
  std::filesystem::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    if (part.empty()) continue;  // a trailing separator
    if (::mkdir(prefix.c_str(), kUserOnlyFolder) == 0) {
      // The umask may have taken bits away; the mode must be exactly 0700.
      if (int error_number = narrow_folder(prefix, false); error_number != 0) {
        return unexpected(os_error_text(error_number));
      }
      continue;
    }
    const int error_number = errno;
    struct stat info {};
    if (::stat(prefix.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      return unexpected(os_error_text(ENOTDIR));
    }
    return unexpected(os_error_text(error_number));
  }
  return {};
}

void narrow_user_only_folders(const std::filesystem::path& folder) noexcept {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  (void)narrow_folder(folder, true);
  std::error_code error;
  std::filesystem::recursive_directory_iterator entries(
      folder, std::filesystem::directory_options::skip_permission_denied, error);
  const std::filesystem::recursive_directory_iterator end;
  while (!error && entries != end) {
    std::error_code entry_error;
    if (entries->symlink_status(entry_error).type() == std::filesystem::file_type::directory) {
      (void)narrow_folder(entries->path(), true);
    }
    entries.increment(error);
  }
}

}  // namespace korvala
