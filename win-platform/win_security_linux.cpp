// File-system services on Linux: data folder, owner-only modes, shredding, watch folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "korvala/common/atomic_file.h"
#include "korvala/common/bounded_file_read.h"
#include "korvala/crypto/locked_secret.h"
#include "korvala/platform/win_security.h"
#include "korvala/unicode/unicode.h"

namespace korvala::platform {

namespace {

// Caps the memory used for random data; a longer file gets the same block repeated.
constexpr std::size_t kRandomBlockLimit = 4u * 1024u * 1024u;
constexpr std::size_t kZeroBlockLimit = 64u * 1024u;

constexpr const char* kRefusedLinkText = "Refused to change the mode through a symbolic link";
constexpr const char* kRefusedOwnerText =
    "Refused to change the mode of a file owned by another user";
constexpr const char* kRefusedSpecialText =
    "Refused to change the mode of something that is neither a file nor a folder";

// A function-local static is built on first use, so it is ready even if called during the start-up
// of another source file.
std::mutex& observer_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Hold observer_mutex while touching the returned reference.
test_seams::ShredWriteObserver& observer() {
  static test_seams::ShredWriteObserver instance;
  return instance;
}

const char* env_value(const char* name) { return std::getenv(name); }

// Writes `block` over the whole file from offset 0, copy after copy, the last one cut to
// fit; a failed write ends the pass, as does a failed seek.
void overwrite_pass(int fd, int pass, std::uint64_t length, const std::uint8_t* block,
                    std::size_t block_size) {
  // Both passes share one descriptor, and the first leaves its position at the end of the file.
  if (::lseek(fd, 0, SEEK_SET) != 0) return;
  test_seams::ShredWriteObserver watch;
  {
    // The observer is copied under the lock and called without it, so it may itself replace the
    // observer without deadlock. A replacement takes effect from the next pass.
    std::lock_guard lock(observer_mutex());
    watch = observer();
  }
  std::uint64_t offset = 0;
  while (offset < length) {
    // With a 64 KiB block, a 100 KiB file is written as 64 KiB and then 36 KiB. A block_size of 0
    // would never advance, so callers must pass a nonempty block whenever length is above 0.
    std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(block_size, length - offset));
    // Called once per chunk before writing, so it reports what is about to be written, not what
    // reached the file.
    if (watch) watch(pass, offset, block, chunk);
    std::size_t done = 0;
    // write may accept fewer bytes than asked; the loop resumes at the first unwritten byte, and a
    // call interrupted by a signal is repeated.
    while (done < chunk) {
      ssize_t written = ::write(fd, block + done, chunk - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      done += static_cast<std::size_t>(written);
    }
    offset += chunk;
  }
  ::fsync(fd);
}

}  // namespace

std::filesystem::path local_data_dir() {
  // Only this variable is checked for UTF-8; an invalid value falls through to HOME as if it were
  // unset.
  if (const char* value = env_value("LOCALAPPDATA"); value && unicode::is_valid_utf8(value)) {
    return std::filesystem::path(value);
  }
  if (const char* home = env_value("HOME")) {
    return std::filesystem::path(home) / ".local" / "share";
  }
  if (const char* profile = env_value("USERPROFILE")) {
    return std::filesystem::path(profile) / ".local" / "share";
  }
  std::error_code ignored;
  // The error_code overload returns an empty path on failure instead of throwing, which leads to
  // /tmp below.
  std::filesystem::path temporary = std::filesystem::temp_directory_path(ignored);
  return temporary.empty() ? std::filesystem::path("/tmp") : temporary;
}

Expected<void, std::string> restrict_file_to_current_user(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  auto refused = [] { return unexpected(std::string(kRefusedLinkText)); };
  if (S_ISLNK(info.st_mode)) return refused();
  // Opening a device or a socket could itself do something; only files and folders.
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    return unexpected(std::string(kRefusedSpecialText));
  }
  // Through a descriptor that refuses links, so a link swapped in after the check above
  // cannot redirect the change to another file.
  const int no_follow = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = ::open(path.c_str(), O_RDONLY | no_follow);
  if (fd < 0 && errno == EACCES && S_ISREG(info.st_mode))
    fd = ::open(path.c_str(), O_WRONLY | no_follow);
  if (fd < 0) {
    if (errno == ELOOP) return refused();
    return unexpected("chmod failed: " + os_error_text(errno));
  }
  struct stat opened {};
  int error_number = ::fstat(fd, &opened) == 0 ? 0 : errno;
  std::optional<std::string> refusal;
  if (error_number == 0) {
    if (opened.st_uid != ::geteuid()) {
      refusal = kRefusedOwnerText;
    } else if (!S_ISREG(opened.st_mode) && !S_ISDIR(opened.st_mode)) {
      refusal = kRefusedSpecialText;
    } else if (::fchmod(fd, S_ISDIR(opened.st_mode) ? 0700 : 0600) != 0) {
      error_number = errno;
    }
  }
  ::close(fd);
  if (refusal) return unexpected(std::move(*refusal));
  if (error_number != 0) return unexpected("chmod failed: " + os_error_text(error_number));
  return {};
}

// Only the final unlink decides the result: a failed open or pass does not stop the deletion and
// is not reported.
Expected<void, std::string> shred_file(const std::filesystem::path& path) {
  struct stat info {};
  // lstat describes a link itself rather than its target, so a link is never taken for a regular
  // file here.
  if (::lstat(path.c_str(), &info) != 0) return {};

  // Only a regular file is overwritten; O_NOFOLLOW and the inode check keep a link
  // planted in its place (now or between the checks) from getting another file destroyed.
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    // O_NONBLOCK keeps the open from hanging if a FIFO now has this name. O_TRUNC is left out
    // because truncating would release the old blocks before they could be overwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      struct stat opened {};
      // Inode numbers are unique only within one file system, so the device must match too.
      if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_ino == info.st_ino &&
          opened.st_dev == info.st_dev) {
        // The size comes from the open descriptor, since the file may have grown or shrunk after
        // lstat.
        auto length = static_cast<std::uint64_t>(opened.st_size);
        std::size_t random_size =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, kRandomBlockLimit));
        if (auto block = random_bytes(random_size); block && block->size() == random_size) {
          // This pass ends with fsync before the zeros start; without it, cached random data could
          // be replaced before ever reaching the disk. If no random block is available, the zero
          // pass still runs.
          overwrite_pass(fd, 0, length, block->data(), block->size());
        }
        std::vector<std::uint8_t> zeros(
            static_cast<std::size_t>(std::min<std::uint64_t>(length, kZeroBlockLimit)), 0);
        overwrite_pass(fd, 1, length, zeros.data(), zeros.size());
      }
      ::close(fd);
    }
  }

  if (::unlink(path.c_str()) != 0) {
    return unexpected("Failed to remove shredded file: " + os_error_text(errno));
  }
  return {};
}

namespace {

// One folder of user-dirs.dirs: a line NAME="value" whose value is "$HOME/…" or an
// absolute path; none when missing, malformed or the home folder itself.
std::optional<std::filesystem::path> user_dir_entry(std::string_view text, std::string_view name,
                                                    const std::filesystem::path& home) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = unicode::trim_white_space(line);
    if (line.size() < name.size() + 3 || line.substr(0, name.size()) != name ||
        line[name.size()] != '=' || line[name.size() + 1] != '"' || line.back() != '"') {
      continue;
    }
    std::string_view value = line.substr(name.size() + 2, line.size() - name.size() - 3);
    std::filesystem::path folder;
    constexpr std::string_view home_prefix = "$HOME";
    if (value.substr(0, home_prefix.size()) == home_prefix) {
      std::string_view rest = value.substr(home_prefix.size());
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      folder = home / std::filesystem::path(rest);
    } else if (!value.empty() && value.front() == '/') {
      folder = std::filesystem::path(value);
    } else {
      continue;
    }
    // The desktop sets a folder it does not use to the home folder itself.
    if (folder.lexically_normal() == home.lexically_normal() ||
        folder.lexically_normal() == (home / "").lexically_normal()) {
      return std::nullopt;
    }
    return folder;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::filesystem::path> radar_watch_dirs() {
  std::vector<std::filesystem::path> candidates;
  if (const char* profile = env_value("USERPROFILE")) {
    candidates = {std::filesystem::path(profile) / "Downloads",
                  std::filesystem::path(profile) / "Desktop"};
  } else if (const char* home_text = env_value("HOME")) {
    // Browsers save where the desktop's user folders say, and localised desktops name
    // them otherwise than Downloads and Desktop.
    const std::filesystem::path home(home_text);
    std::filesystem::path config = home / ".config";
    if (const char* config_home = env_value("XDG_CONFIG_HOME");
        config_home && std::filesystem::path(config_home).is_absolute()) {
      config = config_home;
    }
    const auto dirs_file = read_whole_file(config / "user-dirs.dirs", 64 * 1024);
    const std::string_view dirs_text = dirs_file ? std::string_view(*dirs_file) : "";
    candidates = {
        user_dir_entry(dirs_text, "XDG_DOWNLOAD_DIR", home).value_or(home / "Downloads"),
        user_dir_entry(dirs_text, "XDG_DESKTOP_DIR", home).value_or(home / "Desktop"),
    };
  }
  std::vector<std::filesystem::path> found;
  for (auto& candidate : candidates) {
    std::error_code ignored;
    if (std::filesystem::is_directory(candidate, ignored)) found.push_back(std::move(candidate));
  }
  return found;
}

// An empty function turns observation off, because overwrite_pass tests the copy before calling
// it.
void test_seams::set_shred_write_observer(ShredWriteObserver new_observer) {
  std::lock_guard lock(observer_mutex());
  observer() = std::move(new_observer);
}

}  // namespace korvala::platform
