// The import watcher: a thread that looks into Downloads and Desktop for a new browser
// export, imports the first one that parses, shreds it and tells the main window.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app_handle.h"
#include "korvala/expected.h"
#include "session_state.h"

namespace korvala::desktop {

// An export bigger than this is never picked up.
inline constexpr std::uint64_t import_radar_max_file_size = 26'214'400;

// What the watcher takes over at its start.
struct ImportRadarWatch {
  AppHandle* app = nullptr;  // lives as long as the program
  std::shared_ptr<AppSessionState> state;
  std::set<std::filesystem::path> snapshot;  // every entry of the folders at the start
  std::chrono::system_clock::time_point start_time;
};

// The watcher's pace and reach; tests shorten the pause, fake the folders, the shredding
// and the main thread, and go look by look.
struct ImportRadarSettings {
  std::size_t look_limit = 900;
  std::chrono::milliseconds pause{200};
  std::function<std::vector<std::filesystem::path>()> watch_dirs;
  std::function<Expected<void, std::string>(const std::filesystem::path&)> shred;
  // Runs the work on the main thread (the window may be raised only there).
  std::function<void(std::function<void()>)> post_to_main;
  // Called between the import and the shredding; tests change the file here.
  std::function<void(const std::filesystem::path&)> after_import;
};

// The platform's folders and shredding, and the Qt main thread.
ImportRadarSettings default_import_radar_settings();

// One file as a look saw it: what must not change between two looks before the file is
// read, nor between the read and the shredding.
struct RadarFileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_seconds = 0;
  std::int64_t mtime_nanoseconds = 0;
  friend auto operator<=>(const RadarFileStamp&, const RadarFileStamp&) = default;
};

class ImportRadarWatcher {
 public:
  ImportRadarWatcher(ImportRadarWatch watch, ImportRadarSettings settings);

  enum class LookResult { KeepLooking, Ended };
  // One pass of the loop: the look limit and the flag, then one look over the folders,
  // and the import when a file parsed. No pause.
  LookResult step();

 private:
  LookResult look();
  std::optional<RadarFileStamp> candidate_stamp(const std::filesystem::path& path) const;
  LookResult import_file(const std::filesystem::path& path, const RadarFileStamp& stamp,
                         std::vector<std::uint8_t, WipingAllocator<std::uint8_t>> bytes);

  ImportRadarWatch watch_;
  ImportRadarSettings settings_;
  std::size_t looks_ = 0;
  // The stamp each path had at the previous look: a file is taken only once it holds
  // still, so one still being written is not imported half.
  std::map<std::filesystem::path, RadarFileStamp> last_seen_;
  // Files that did not parse, tried again only once they change.
  std::map<std::filesystem::path, RadarFileStamp> unparsable_;
};

// The thread body: steps with the pause between looks until the watcher ends.
void run_import_radar_watcher(ImportRadarWatch watch, ImportRadarSettings settings);

}  // namespace korvala::desktop
