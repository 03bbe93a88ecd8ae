// Linux form of the vault-building file steps (mkstemp, unlink, rename, fsync).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>

#include "korvala/common/atomic_file.h"
#include "vault_file_ops.h"

namespace korvala::vault_file_ops {

namespace {
// Turns path-based system calls into results that carry the system's message on failure; the
// stale-file sweep is the one step that reports nothing. Creation and sweep share one prefix
// builder, so the sweep recognises the names that creation produces, plus their journals. A caller
// creates a temporary beside the target, fills it, renames it over the target and then syncs the
// folder. An empty folder path stands for the current directory.
Unexpected<std::string> failure(int error_number) {
  return unexpected(os_error_text(error_number));
}

// mkostemp's six characters: ASCII letters and digits.
constexpr std::size_t kTemporarySuffixLength = 6;
constexpr std::string_view kJournalSuffix = "-journal";
constexpr std::time_t kStaleAfterSeconds = 60;

// Strips at most one "-journal" before checking length and alphabet, so "a1B2c3" and
// "a1B2c3-journal" pass while "a1B2c3-wal" fails on its length of ten.
bool is_temporary_suffix(std::string_view rest) {
  if (rest.ends_with(kJournalSuffix)) rest.remove_suffix(kJournalSuffix.size());
  if (rest.size() != kTemporarySuffixLength) return false;
  for (char c : rest) {
    const bool letter_or_digit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit) return false;
  }
  return true;
}

std::string temporary_prefix(const std::string& stem) { return "." + stem + ".tmp-"; }
}  // namespace

Expected<std::filesystem::path, std::string> create_temporary_file(
    const std::filesystem::path& folder, const std::string& stem) {
  std::string name =
      ((folder.empty() ? std::filesystem::path(".") : folder) / (temporary_prefix(stem) + "XXXXXX"))
          .string();
  // mkstemp opens with O_EXCL and mode 0600.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return failure(errno);
  int error_number = 0;
  if (::fchmod(fd, 0600) != 0) error_number = errno;
  // The first failure wins: a close error is recorded only if fchmod succeeded, and either one
  // removes the file, so a failed call leaves the caller nothing to delete.
  if (::close(fd) != 0 && error_number == 0) error_number = errno;
  if (error_number != 0) {
    ::unlink(name.c_str());
    return failure(error_number);
  }
  return std::filesystem::path(name);
}

Expected<void, std::string> remove_file_if_present(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failure(errno);
  return {};
}

Expected<void, std::string> rename_over(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return failure(errno);
  return {};
}

void remove_stale_creation_temporaries(const std::filesystem::path& path) noexcept {
  const std::string name = path.filename().string();
  if (name.empty()) return;
  const std::filesystem::path folder =
      path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  const std::string prefix = temporary_prefix(name);
  // The later comparison is strict: at time 1000 the threshold is 940, so a file modified at 940
  // stays and one modified at 939 goes.
  const std::time_t stale_before = std::time(nullptr) - kStaleAfterSeconds;
  const uid_t user = ::geteuid();
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  const std::filesystem::directory_iterator end;
  while (!error && entries != end) {
    const std::string entry = entries->path().filename().string();
    if (entry.starts_with(prefix) &&
        is_temporary_suffix(std::string_view(entry).substr(prefix.size()))) {
      struct stat info {};
      const std::filesystem::path leftover = folder / entry;
      // lstat looks at the entry itself, so a symbolic link fails the regular-file test instead of
      // being judged by its target.
      if (::lstat(leftover.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == user &&
          info.st_mtime < stale_before) {
        (void)::unlink(leftover.c_str());
      }
    }
    entries.increment(error);
  }
}

Expected<void, std::string> sync_folder(const std::filesystem::path& folder) {
  const std::filesystem::path target = folder.empty() ? std::filesystem::path(".") : folder;
  // A folder can be opened only for reading, which is enough for fsync; O_DIRECTORY makes the open
  // fail if the path is something else.
  const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  int error_number = 0;
  if (::fsync(fd) != 0) error_number = errno;
  ::close(fd);
  if (error_number != 0) return failure(error_number);
  return {};
}

}  // namespace korvala::vault_file_ops
