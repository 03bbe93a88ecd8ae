// Linux form of the vault-building file steps (mkstemp, unlink, rename, fsync).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "korvala/common/atomic_file.h"
#include "vault_file_ops.h"

namespace korvala::vault_file_ops {

namespace {
// File steps for replacing a file in one move: create a private temporary file beside the target,
// rename it over the target, then sync the folder. Failures come back as the system's text for
// errno, which is read before another call can change it. An empty folder path stands for the
// current directory.
Unexpected<std::string> failure(int error_number) {
  return unexpected(os_error_text(error_number));
}
}  // namespace

Expected<std::filesystem::path, std::string> create_temporary_file(
    const std::filesystem::path& folder, const std::string& stem) {
  // With folder "/v" and stem "a" this gives "/v/.a.tmp-XXXXXX"; mkostemp overwrites the six X in
  // place. Sharing the target's folder lets the later rename stay on one filesystem.
  std::string name =
      ((folder.empty() ? std::filesystem::path(".") : folder) / ("." + stem + ".tmp-XXXXXX"))
          .string();
  // mkstemp opens with O_EXCL and mode 0600.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return failure(errno);
  int error_number = 0;
  if (::fchmod(fd, 0600) != 0) error_number = errno;
  // The first error wins: a close failure is kept only if fchmod succeeded.
  if (::close(fd) != 0 && error_number == 0) error_number = errno;
  if (error_number != 0) {
    ::unlink(name.c_str());
    return failure(error_number);
  }
  return std::filesystem::path(name);
}

Expected<void, std::string> remove_file_if_present(const std::filesystem::path& path) {
  // ENOENT counts as success, so cleanup can run without knowing which files exist.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failure(errno);
  return {};
}

Expected<void, std::string> rename_over(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
  // POSIX rename replaces an existing target atomically.
  if (::rename(from.c_str(), to.c_str()) != 0) return failure(errno);
  return {};
}

Expected<void, std::string> sync_folder(const std::filesystem::path& folder) {
  const std::filesystem::path target = folder.empty() ? std::filesystem::path(".") : folder;
  const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  int error_number = 0;
  // Saved before close, which may set errno itself.
  if (::fsync(fd) != 0) error_number = errno;
  ::close(fd);
  if (error_number != 0) return failure(error_number);
  return {};
}

}  // namespace korvala::vault_file_ops
