// The import watcher's looks, the candidate rules and the one import it makes.
#include "import_radar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "korvala/platform/win_security.h"
#include "korvala/smart_import/import_file.h"
#include "korvala/smart_import/smart_import.h"

namespace korvala::desktop {

namespace {

using WipingBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

RadarFileStamp stamp_of(const struct stat& info) {
  return RadarFileStamp{
      static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
      static_cast<std::int64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
      static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

std::optional<RadarFileStamp> lstat_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return stamp_of(info);
}

bool has_export_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == "csv" || extension == "json";
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads the file only when it is still the one the look saw: never through a link,
// never blocking on a FIFO, at most one byte past the size limit.
std::optional<WipingBytes> read_seen_file(const std::filesystem::path& path,
                                          const RadarFileStamp& seen) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || stamp_of(info) != seen) {
    return std::nullopt;
  }
  WipingBytes bytes(static_cast<std::size_t>(import_radar_max_file_size) + 1);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled != static_cast<std::size_t>(seen.size)) return std::nullopt;
  bytes.resize(filled);
  return bytes;
}

// Two watchers may run side by side; a file one of them took is left to it.
std::mutex& claims_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<RadarFileStamp>& claimed_files() {
  static std::set<RadarFileStamp> claimed;
  return claimed;
}
bool claim(const RadarFileStamp& stamp) {
  std::lock_guard lock(claims_mutex());
  return claimed_files().insert(stamp).second;
}

}  // namespace

ImportRadarSettings default_import_radar_settings() {
  ImportRadarSettings settings;
  settings.watch_dirs = [] { return platform::radar_watch_dirs(); };
  settings.shred = [](const std::filesystem::path& path) { return platform::shred_file(path); };
  settings.post_to_main = [](std::function<void()> work) {
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
    }
  };
  return settings;
}

ImportRadarWatcher::ImportRadarWatcher(ImportRadarWatch watch, ImportRadarSettings settings)
    : watch_(std::move(watch)), settings_(std::move(settings)) {}

ImportRadarWatcher::LookResult ImportRadarWatcher::step() {
  if (looks_ == settings_.look_limit) {
    watch_.state->import_radar_active.store(false);
    return LookResult::Ended;
  }
  if (!watch_.state->import_radar_active.load()) return LookResult::Ended;
  ++looks_;
  return look();
}

std::optional<RadarFileStamp> ImportRadarWatcher::candidate_stamp(
    const std::filesystem::path& path) const {
  if (watch_.snapshot.contains(path)) return std::nullopt;
  if (!has_export_extension(path)) return std::nullopt;
  const auto stamp = lstat_stamp(path);
  if (!stamp) return std::nullopt;
  if (stamp->size < 1 || static_cast<std::uint64_t>(stamp->size) > import_radar_max_file_size) {
    return std::nullopt;
  }
  const auto written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(stamp->mtime_seconds) +
          std::chrono::nanoseconds(stamp->mtime_nanoseconds)));
  if (written + std::chrono::seconds(2) < watch_.start_time) return std::nullopt;
  return stamp;
}

ImportRadarWatcher::LookResult ImportRadarWatcher::look() {
  std::map<std::filesystem::path, RadarFileStamp> seen_now;
  for (const std::filesystem::path& folder : settings_.watch_dirs()) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) continue;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
      if (error) break;
      const std::filesystem::path path = it->path();
      const auto stamp = candidate_stamp(path);
      if (!stamp) continue;
      seen_now.insert_or_assign(path, *stamp);
      const auto before = last_seen_.find(path);
      if (before == last_seen_.end() || before->second != *stamp) continue;
      if (const auto failed = unparsable_.find(path);
          failed != unparsable_.end() && failed->second == *stamp) {
        continue;
      }
      auto bytes = read_seen_file(path, *stamp);
      if (!bytes) continue;
      if (!parse_import_file(*bytes)) {
        unparsable_.insert_or_assign(path, *stamp);
        continue;
      }
      if (!claim(*stamp)) continue;
      return import_file(path, *stamp, std::move(*bytes));
    }
  }
  last_seen_ = std::move(seen_now);
  return LookResult::KeepLooking;
}

ImportRadarWatcher::LookResult ImportRadarWatcher::import_file(const std::filesystem::path& path,
                                                               const RadarFileStamp& stamp,
                                                               WipingBytes bytes) {
  watch_.state->import_radar_active.store(false);
  VaultEngineHandle engine = current_vault_engine(*watch_.state);
  auto report = smart_import_into_vault(bytes, *engine, false);
  if (!report) return LookResult::Ended;
  if (settings_.after_import) settings_.after_import(path);
  // Only the file that was read is shredded: one swapped or changed since stays.
  if (lstat_stamp(path) == stamp) {
    report->sourceFileShredded = settings_.shred(path).has_value();
  }
  AppHandle* app = watch_.app;
  app->emit_event("auto-import-completed", serialize_smart_import_report(*report));
  settings_.post_to_main([app] { (void)app->show_and_focus(kMainWindow); });
  return LookResult::Ended;
}

void run_import_radar_watcher(ImportRadarWatch watch, ImportRadarSettings settings) {
  const auto pause = settings.pause;
  ImportRadarWatcher watcher(std::move(watch), std::move(settings));
  while (watcher.step() == ImportRadarWatcher::LookResult::KeepLooking) {
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace korvala::desktop
