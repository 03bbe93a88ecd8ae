// The manual import, the one-click import command and the import watcher look by look,
// over a real vault with cheap Argon2 costs and scripted dialogs.
#include "import_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "import_radar.h"
#include "korvala/platform/win_security.h"
#include "korvala/vault/item_store.h"
#include "vault_fixture.h"

namespace korvala::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Holds three distinct logins, and many counts below rest on that number. Tests also cut this text
// after its first row and swap its first "p1", so keep both in place when editing it.
constexpr std::string_view kThreeRows =
    "url,username,password,httpRealm,formActionOrigin,guid,timeCreated,timeLastUsed,"
    "timePasswordChanged\n"
    "https://a.example,ann,p1,,https://a.example,{1},1,1,1\n"
    "https://b.example,bo,p2,,https://b.example,{2},1,1,1\n"
    "https://c.example,cy,p3,,https://c.example,{3},1,1,1\n";

// Rewrites an existing file in place, so it keeps its inode and changes only in size, content and
// mtime. The stream closes on return, so the text can be read by the next statement.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class ImportCommands : public testing::VaultCommandTest {
 protected:
  // Uses EXPECT because ASSERT returns from the function, which a constructor does not allow. The
  // engine is put into the session under its mutex, as the commands read it from there.
  ImportCommands() {
    fs::create_directories(vault_.parent_path());
    auto engine = create_vault(vault_, "master-1", std::nullopt, std::nullopt);
    EXPECT_TRUE(engine.has_value());
    std::lock_guard lock(state_->vault_engine_mutex);
    state_->vault_engine = *engine;
  }
  std::size_t item_count() { return list_summaries(*engine(), true)->size(); }
  // Shreds for real unless a test passes its own function. The outer result carries an error, and
  // the inner optional is empty when the dialog was cancelled.
  Expected<std::optional<SmartImportReport>, std::string> manual(
      bool shred,
      const ShredFunction& shredder = [](const fs::path& p) { return platform::shred_file(p); }) {
    return manual_smart_import_dialog(*state_, *dialogs_, shred, shredder);
  }
};

TEST_F(ImportCommands, ManualImportTable) {
  const fs::path good = data_.path() / "export.csv";
  const fs::path empty = data_.path() / "empty.csv";
  const fs::path folder = data_.path() / "a-folder";
  const fs::path fifo = data_.path() / "export-pipe.csv";
  const fs::path huge = data_.path() / "huge.csv";
  write_file(empty, "");
  fs::create_directories(folder);
  // Nobody ever writes to this pipe, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  write_file(huge, "");
  fs::resize_file(huge, kImportFileSizeLimit + 1);  // sparse: no disk, no memory

  // Cancelled: null, nothing asked of the vault.
  auto cancelled = manual(true);
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_FALSE(cancelled->has_value());
  ASSERT_EQ(dialogs_->requests.size(), 1u);
  EXPECT_TRUE(dialogs_->modal[0]);
  EXPECT_EQ(dialogs_->requests[0].filter_name, "Credentials Export (.csv, .json)");
  EXPECT_EQ(dialogs_->requests[0].filter_extensions, (std::vector<std::string>{"csv", "json"}));

  struct Case {
    fs::path file;
    std::string error;
  };
  // Shredding is asked for in each of these rows, yet a failed import must leave its file alone,
  // which the check after the loop confirms for the empty one.
  const std::vector<Case> failures = {
      {empty, "SQLite database error: Empty import file"},
      {folder, "Failed to read file: Is a directory (os error 21)"},
      {data_.path() / "missing.csv", "Failed to read file: No such file or directory (os error 2)"},
      {fifo, "Failed to read file: Not a regular file"},  // at once, no writer awaited
      {huge, "Failed to read file: File too large (os error 27)"},
  };
  for (const auto& c : failures) {
    dialogs_->answers.push_back(c.file);
    auto failed = manual(true);
    ASSERT_FALSE(failed.has_value()) << c.file;
    EXPECT_EQ(failed.error(), c.error);
  }
  EXPECT_TRUE(fs::exists(empty));

  // Shredding off: imported, file stays.
  write_file(good, kThreeRows);
  dialogs_->answers.push_back(good);
  auto kept = manual(false);
  ASSERT_TRUE(kept.has_value() && kept->has_value()) << (kept ? "" : kept.error());
  EXPECT_EQ((*kept)->insertedNewCount, 3u);
  EXPECT_FALSE((*kept)->sourceFileShredded);
  EXPECT_TRUE(fs::exists(good));

  // A deletion that fails: the items stay imported, the report says not shredded.
  write_file(good, "name,url,username,password\nD,https://d.example,dee,p4\n");
  dialogs_->answers.push_back(good);
  // Stands in for a shredder that cannot delete. The import has already happened by then, so the
  // failure may change only the flag in the report.
  auto undeleted = manual(true, [](const fs::path&) -> Expected<void, std::string> {
    return unexpected(std::string("Failed to remove shredded file: Permission denied"));
  });
  ASSERT_TRUE(undeleted.has_value() && undeleted->has_value());
  EXPECT_FALSE((*undeleted)->sourceFileShredded);
  // The three rows imported before plus the one from this file.
  EXPECT_EQ(item_count(), 4u);

  // Shredded for real.
  write_file(good, "name,url,username,password\nE,https://e.example,eve,p5\n");
  dialogs_->answers.push_back(good);
  auto shredded = manual(true);
  ASSERT_TRUE(shredded.has_value() && shredded->has_value());
  EXPECT_TRUE((*shredded)->sourceFileShredded);
  EXPECT_FALSE(fs::exists(good));

  // Locked: the engine's text after the file was read; the file stays.
  write_file(good, kThreeRows);
  // Locks the engine but leaves it in the session, so the command still has one to call and gets
  // that engine's own error.
  lock_vault(*engine());
  dialogs_->answers.push_back(good);
  auto locked = manual(true);
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error(), "Vault is currently locked");
  EXPECT_TRUE(fs::exists(good));
}

// Fake browsers on PATH that write their argv into a file, one line per argument.
class RadarCommand : public ImportCommands {
 protected:
  // PATH now holds only the test's folder, so a browser installed on the machine cannot be found.
  // The profile folder is where the command looks for Downloads and Desktop.
  RadarCommand() {
    bin_ = data_.path() / "bin";
    fs::create_directories(bin_);
    env_.set("PATH", bin_.string());
    env_.set("USERPROFILE", profile_.path().string());
  }
  // The script names its interpreter by full path because PATH no longer leads to the system's
  // tools. With an interpreter that does not exist, the file is still found as a browser but
  // starting it fails with "No such file or directory".
  void fake_browser(const std::string& launcher, const std::string& interpreter = "/bin/sh") {
    const fs::path script = bin_ / launcher;
    write_file(script, "#!" + interpreter +
                           "\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                           (data_.path() / (launcher + ".argv")).string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  // The browser runs as a process of its own and may write after the command has returned. Each of
  // the two loops waits at most 500 times 10 ms, about 5 seconds, so a launch that never happens
  // ends in a failed comparison and not in a hang.
  std::string argv_of(const std::string& launcher) {
    const fs::path file = data_.path() / (launcher + ".argv");
    for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(10ms);
    // The script may not have finished writing; wait for its one newline-ended line.
    std::string text;
    for (int i = 0; i < 500; ++i) {
      text = testing::read_file(file);
      if (!text.empty() && text.back() == '\n') break;
      std::this_thread::sleep_for(10ms);
    }
    return text;
  }
  // Keeps the default launch except for two steps: clipboard texts are recorded, and the watch is
  // stored without starting a thread. Returning true reports the watcher as started. Both
  // functions capture the fixture, so the launch must not outlive it.
  ImportRadarLaunch launch() {
    ImportRadarLaunch launch = default_import_radar_launch(services_.clipboard);
    launch.copy_to_clipboard = [this](std::string_view text) -> Expected<void, std::string> {
      copied_.emplace_back(text);
      return {};
    };
    launch.start_watcher = [this](ImportRadarWatch watch) {
      watches_.push_back(std::move(watch));
      return true;
    };
    return launch;
  }

  testing::EnvGuard env_;
  TempDir profile_;
  fs::path bin_;
  std::vector<std::string> copied_;
  std::vector<ImportRadarWatch> watches_;
};

TEST_F(RadarCommand, OpensTheExportPageOfEachSource) {
  fake_browser("microsoft-edge");
  fake_browser("google-chrome");
  fake_browser("firefox");
  fake_browser("brave-browser", "/nonexistent/interpreter");
  struct Case {
    std::string source;
    std::string launcher;  // empty: the command fails
    std::string address_or_error;
  };
  // "Chrome" and the unknown "opera" both end up at Chrome, while "coccoc" fails under its own
  // name although Chrome is installed. "brave" is found but cannot be started, so it gets the
  // other error text.
  const std::vector<Case> cases = {
      {"edge", "microsoft-edge", "edge://wallet/passwords"},
      {"chrome", "google-chrome", "chrome://password-manager/settings"},
      {"firefox", "firefox", "about:logins"},
      {"Chrome", "google-chrome", "chrome://password-manager/settings"},
      {"opera", "google-chrome", "chrome://password-manager/settings"},
      {"coccoc", "", "Browser 'coccoc' was not found on this Windows PC."},
      {"brave", "", "Failed to open Brave: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // Three rows start the same launcher, so without this argv_of could read the file left by an
    // earlier row. The failing rows have no launcher, and removing a file that does not exist is
    // no error.
    fs::remove(data_.path() / (c.launcher + ".argv"));
    copied_.clear();
    watches_.clear();
    // A successful start leaves the flag set, so it is cleared to let each row begin with no
    // watcher active.
    state_->import_radar_active = false;
    auto status = start_one_click_import_radar_cmd(app_, state_, c.source, launch());
    if (c.launcher.empty()) {
      ASSERT_FALSE(status.has_value());
      EXPECT_EQ(status.error(), c.address_or_error);
      EXPECT_TRUE(watches_.empty());
      // A start that failed must not leave the flag set, since no watcher exists that would clear
      // it.
      EXPECT_FALSE(state_->import_radar_active);
      continue;
    }
    ASSERT_TRUE(status.has_value()) << status.error();
    // The name shown in the status comes from detection, so the test looks it up by the launcher's
    // file name and does not hard-code it.
    const auto browsers = platform::detect_installed_browsers();
    const auto browser = std::find_if(browsers.begin(), browsers.end(), [&](const auto& b) {
      return fs::path(b.exePath).filename() == c.launcher;
    });
    ASSERT_NE(browser, browsers.end());
    EXPECT_EQ(*status, "Opened " + browser->name + " (Export URL '" + c.address_or_error +
                           "' also copied — press Ctrl+L, Ctrl+V if needed). Korvala 0.2s Radar is "
                           "watching Downloads & Desktop!");
    EXPECT_EQ(copied_, std::vector<std::string>{c.address_or_error});
    // One line with one newline means that the browser got the address as its only argument.
    EXPECT_EQ(argv_of(c.launcher), c.address_or_error + "\n");
    ASSERT_EQ(watches_.size(), 1u);
    EXPECT_TRUE(state_->import_radar_active);
  }
}

// Chrome is the fallback for an unknown source, but when it is absent too, the error names what
// the caller asked for and not Chrome. Nothing has been copied or started by then.
TEST_F(RadarCommand, AnOtherSourceWithoutChromeNamesTheSourceAsGiven) {
  fake_browser("firefox");
  auto status = start_one_click_import_radar_cmd(app_, state_, "opera", launch());
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "Browser 'opera' was not found on this Windows PC.");
  EXPECT_TRUE(copied_.empty());
  EXPECT_TRUE(watches_.empty());
  EXPECT_FALSE(state_->import_radar_active);
}

TEST_F(RadarCommand, SnapshotHoldsWhatLayInTheFoldersAtTheStart) {
  fake_browser("firefox");
  fs::create_directories(profile_.path() / "Downloads");
  fs::create_directories(profile_.path() / "Desktop");
  write_file(profile_.path() / "Downloads" / "old.csv", "x");
  write_file(profile_.path() / "Desktop" / "note.txt", "x");
  // Taken before the command runs, so the recorded start time cannot be earlier than this.
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(start_one_click_import_radar_cmd(app_, state_, "firefox", launch()).has_value());
  ASSERT_EQ(watches_.size(), 1u);
  // The snapshot covers both folders and takes in files of any extension, not just exports.
  EXPECT_EQ(watches_[0].snapshot, (std::set<fs::path>{profile_.path() / "Downloads" / "old.csv",
                                                      profile_.path() / "Desktop" / "note.txt"}));
  EXPECT_GE(watches_[0].start_time, before);
  EXPECT_EQ(watches_[0].state, state_);
}

// The watcher over two temporary folders, stepped by hand.
class RadarWatcher : public ImportCommands {
 protected:
  // The command that normally sets the flag is not run here, and a watcher ends at its next look
  // when the flag is clear.
  RadarWatcher() {
    downloads_ = folders_.path() / "Downloads";
    desktop_ = folders_.path() / "Desktop";
    fs::create_directories(downloads_);
    fs::create_directories(desktop_);
    state_->import_radar_active = true;
  }
  // Most tests write their file just before calling this and it is still picked up, so a file
  // slightly older than the start counts as new. One that is ten seconds older does not.
  ImportRadarWatch watch(std::set<fs::path> snapshot = {}) {
    ImportRadarWatch watch;
    watch.app = &app_;
    watch.state = state_;
    watch.snapshot = std::move(snapshot);
    watch.start_time = std::chrono::system_clock::now();
    return watch;
  }
  // Work meant for the main thread runs inline and is counted, so its effects are visible as soon
  // as step() returns.
  ImportRadarSettings settings() {
    ImportRadarSettings settings = default_import_radar_settings();
    settings.watch_dirs = [this] { return std::vector<fs::path>{downloads_, desktop_}; };
    settings.post_to_main = [this](std::function<void()> work) {
      ++posted_;
      work();
    };
    return settings;
  }
  // Steps until the watcher ends or `limit` looks have run; the number of looks.
  int run(ImportRadarWatcher& watcher, int limit = 10) {
    // Counts from 1 and includes the look that ended the watcher, so 2 means seen once and taken
    // on the second look. A result of -1 means that it was still looking when the limit was
    // reached.
    for (int looks = 1; looks <= limit; ++looks) {
      if (watcher.step() == ImportRadarWatcher::LookResult::Ended) return looks;
    }
    return -1;
  }

  TempDir folders_;
  fs::path downloads_;
  fs::path desktop_;
  int posted_ = 0;
};

TEST_F(RadarWatcher, ImportsTheFirstStableExportAndTellsTheMainWindow) {
  // The upper-case extension has to match as well.
  write_file(downloads_ / "passwords.CSV", kThreeRows);
  write_file(desktop_ / "other.csv", "name,url,username,password\nZ,https://z.example,z,z\n");
  ImportRadarWatcher watcher(watch(), settings());
  // The first look only sees the files; the second takes the Downloads one.
  EXPECT_EQ(run(watcher), 2);
  EXPECT_FALSE(state_->import_radar_active);
  EXPECT_FALSE(fs::exists(downloads_ / "passwords.CSV"));
  // The watcher ends after one import, so the second export is neither imported nor shredded,
  // although it was just as stable.
  EXPECT_TRUE(fs::exists(desktop_ / "other.csv"));
  EXPECT_EQ(item_count(), 3u);
  ASSERT_EQ(app_.events.size(), 1u);
  EXPECT_EQ(app_.events[0].first, "auto-import-completed");
  EXPECT_EQ(app_.events[0].second,
            "{\"totalProcessed\":3,\"insertedNewCount\":3,\"updatedExistingCount\":0,"
            "\"skippedDuplicateCount\":0,\"autoLinkedDependenciesCount\":0,"
            "\"stepUpProtectedCount\":0,\"categoryBreakdown\":[{\"category\":\"login\","
            "\"count\":3}],\"sourceFileShredded\":true}");
  // The window is shown through a single piece of work posted to the main thread.
  EXPECT_EQ(posted_, 1);
  EXPECT_EQ(app_.shown, std::vector<std::string>{"main"});
}

TEST_F(RadarWatcher, FilesThatAreNeverPickedUp) {
  const std::string csv(kThreeRows);
  write_file(downloads_ / "empty.csv", "");
  write_file(downloads_ / "notes.txt", csv);
  // A name that consists only of ".csv" has no extension by the rules of std::filesystem::path.
  write_file(downloads_ / ".csv", csv);
  write_file(downloads_ / "old.csv", csv);
  write_file(downloads_ / "known.csv", csv);
  // Valid JSON but not an export, since items is no array. It is rewritten further down to show
  // that a failed file gets another chance.
  write_file(downloads_ / "broken.json", "{\"items\": 5}");
  fs::create_directories(downloads_ / "folder.csv");
  // Sparse: one byte past the limit costs no disk.
  {
    const int fd = ::open((downloads_ / "huge.csv").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(import_radar_max_file_size) + 1), 0);
    ::close(fd);
  }
  // Last written ten seconds before the start.
  const timespec old_times[2] = {{::time(nullptr) - 10, 0}, {::time(nullptr) - 10, 0}};
  // Sets the access and modification times together. The file was in fact written a moment ago, so
  // only its mtime makes it old.
  ASSERT_EQ(::utimensat(AT_FDCWD, (downloads_ / "old.csv").c_str(), old_times, 0), 0);
  // A link to an export and a FIFO: neither is followed nor opened.
  const fs::path target = folders_.path() / "target.csv";
  write_file(target, csv);
  fs::create_symlink(target, downloads_ / "link.csv");
  ASSERT_EQ(::mkfifo((downloads_ / "pipe.csv").c_str(), 0600), 0);

  // known.csv would qualify in every other way and is kept out by the snapshot alone.
  ImportRadarWatcher watcher(watch({downloads_ / "known.csv"}), settings());
  // Four looks are enough for a file to be seen and then found stable, so the broken export has
  // been tried by now. Its failure must neither end the watcher nor clear the flag.
  EXPECT_EQ(run(watcher, 4), -1);
  EXPECT_TRUE(state_->import_radar_active);
  EXPECT_EQ(item_count(), 0u);
  EXPECT_TRUE(app_.events.empty());
  EXPECT_EQ(testing::read_file(target), csv);
  EXPECT_TRUE(fs::exists(downloads_ / "known.csv"));
  EXPECT_TRUE(fs::exists(downloads_ / "old.csv"));

  // Once the broken export is rewritten whole, it is taken.
  write_file(downloads_ / "broken.json",
             "{\"items\":[{\"type\":1,\"name\":\"J\",\"login\":{"
             "\"username\":\"j\",\"password\":\"pj\"}}]}");
  // The rewritten file counts as changed: one look notes its new state and the next takes it.
  EXPECT_EQ(run(watcher), 2);
  EXPECT_EQ(item_count(), 1u);
}

TEST_F(RadarWatcher, AGrowingFileIsImportedWholeOnceItHoldsStill) {
  const fs::path file = downloads_ / "export.csv";
  const std::string whole(kThreeRows);
  // The inner find gives the end of the header and the outer one the end of the first row. Adding
  // 1 keeps that newline, so the first write is a well-formed file with one login.
  const std::size_t first_row_end = whole.find('\n', whole.find('\n') + 1) + 1;
  write_file(file, whole.substr(0, first_row_end));
  ImportRadarWatcher watcher(watch(), settings());
  EXPECT_EQ(watcher.step(), ImportRadarWatcher::LookResult::KeepLooking);
  // More rows arrive before the next look (mtime or size differ), then it holds still.
  std::this_thread::sleep_for(5ms);
  write_file(file, whole);
  // The file differs from what the first look saw, so the wait starts over. Importing here would
  // already give three items but would break the rule of two equal looks.
  EXPECT_EQ(watcher.step(), ImportRadarWatcher::LookResult::KeepLooking);
  EXPECT_EQ(watcher.step(), ImportRadarWatcher::LookResult::Ended);
  EXPECT_EQ(item_count(), 3u);
}

// Between the read and the shredding the file is changed, swapped or taken away: only
// the very file that was read may be shredded, so each of these stays.
TEST_F(RadarWatcher, ShredsOnlyTheFileThatWasRead) {
  // The two flags are separate because a shredder may be called and fail: shred_fails expects one
  // call and a false report, while both false expects no call at all.
  struct Case {
    std::string name;
    // Runs after the import; leaves the text the file must still hold (empty: gone).
    std::function<std::string(const fs::path&)> change;
    bool shred_fails = false;
    bool shredded = false;
  };
  const fs::path elsewhere = folders_.path() / "elsewhere.csv";
  const std::string csv(kThreeRows);
  const std::string longer = csv + "https://d.example,dee,p4,,https://d.example,{4},1,1,1\n";
  // Sets whole seconds with no nanoseconds, so copying the seconds from one file to another gives
  // exactly equal times. A link is stamped itself, not its target.
  const auto set_mtime = [](const fs::path& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  const auto mtime_of = [](const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return static_cast<std::int64_t>(info.st_mtim.tv_sec);
  };
  const std::vector<Case> cases = {
      {"unchanged", [](const fs::path&) { return std::string(); }, false, true},
      {"grown",
       [&](const fs::path& file) {
         // Changes the size, with the inode kept.
         write_file(file, longer);
         return longer;
       }},
      {"mtime moved",
       [&](const fs::path& file) {
         // Content, size and inode stay as they were, so the time alone has to stop the shredding.
         set_mtime(file, mtime_of(file) + 1);
         return csv;
       }},
      // Same size and mtime, another inode.
      {"replaced",
       [&](const fs::path& file) {
         std::string other = csv;
         // The new password has the same length, so the size stays equal.
         other.replace(other.find("p1"), 2, "q1");
         write_file(elsewhere, other);
         set_mtime(elsewhere, mtime_of(file));
         // Renaming over the path puts the other file's inode there, the only one of the three
         // marks that differs.
         fs::rename(elsewhere, file);
         return other;
       }},
      {"now a link",
       [&](const fs::path& file) {
         // The file that was read still exists under the other name and the path now leads to it
         // through a link. Shredding through the link would destroy it, so reading the path must
         // still give the full text.
         fs::rename(file, elsewhere);
         fs::create_symlink(elsewhere, file);
         return csv;
       }},
      {"removed",
       [](const fs::path& file) {
         fs::remove(file);
         return std::string();
       }},
      {"unchanged, deletion fails", [&](const fs::path&) { return csv; }, true, false},
  };
  // Each file gets an mtime of its own, so no two share the stamp a watcher claims.
  const auto start = std::chrono::system_clock::now() - 1h;
  // Starts a minute after the watch's start time, so each file counts as new. With steps of 10
  // seconds, row 3 is stamped 90 seconds after the start, which is still well in the past.
  const std::int64_t first_mtime = std::chrono::system_clock::to_time_t(start) + 60;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path file = downloads_ / ("export-" + std::to_string(i) + ".csv");
    write_file(file, csv);
    set_mtime(file, first_mtime + static_cast<std::int64_t>(i) * 10);
    int shred_calls = 0;
    std::string left;
    ImportRadarSettings changing = settings();
    // Runs between the import and the check before shredding, which is the gap this test is about.
    // The hooks refer to locals of this iteration, and the watcher that calls them ends with it.
    changing.after_import = [&](const fs::path& path) {
      EXPECT_EQ(path, file);
      left = c.change(path);
    };
    changing.shred = [&](const fs::path& path) -> Expected<void, std::string> {
      ++shred_calls;
      if (c.shred_fails) return unexpected(std::string("Failed to remove shredded file"));
      return platform::shred_file(path);
    };
    ImportRadarWatch seen = watch();
    seen.start_time = start;
    // The watcher of the previous row cleared the flag when it ended.
    state_->import_radar_active = true;
    app_.events.clear();
    ImportRadarWatcher watcher(std::move(seen), changing);
    EXPECT_EQ(run(watcher), 2);

    ASSERT_EQ(app_.events.size(), 1u);
    // The flag is the last field of the report, so comparing the end of the text is enough,
    // whatever the counts before it are.
    const std::string tail =
        std::string("\"sourceFileShredded\":") + (c.shredded ? "true" : "false") + "}";
    EXPECT_TRUE(app_.events[0].second.ends_with(tail)) << app_.events[0].second;
    // One call is expected both when shredding works and when it fails. In the other rows the
    // check has to stop before the shredder is reached.
    EXPECT_EQ(shred_calls, c.shredded || c.shred_fails ? 1 : 0);
    if (left.empty()) {
      // symlink_status does not follow links, so a link whose target is gone would still count as
      // present.
      EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    } else {
      EXPECT_EQ(testing::read_file(file), left);
    }
    // Clears both paths, since a file left behind would be a second candidate for the next row's
    // watcher.
    fs::remove(file);
    fs::remove(elsewhere);
  }
  // Each row imported the same three logins, so repeats add nothing. The fourth login of the grown
  // file and the altered password were written after the read and must not appear as items.
  EXPECT_EQ(item_count(), 3u);
}

TEST_F(RadarWatcher, LockedVaultImportsNothingAndLeavesTheFile) {
  write_file(downloads_ / "export.csv", kThreeRows);
  lock_vault(*engine());
  ImportRadarWatcher watcher(watch(), settings());
  // The locked vault ends the watch at the look that tried to import, unlike a broken file, which
  // is passed over.
  EXPECT_EQ(run(watcher), 2);
  EXPECT_FALSE(state_->import_radar_active);
  EXPECT_TRUE(fs::exists(downloads_ / "export.csv"));
  EXPECT_TRUE(app_.events.empty());
  EXPECT_EQ(posted_, 0);
}

TEST_F(RadarWatcher, LookLimitAndAClearedFlagEndTheWatcher) {
  ImportRadarSettings limited = settings();
  limited.look_limit = 3;
  ImportRadarWatcher watcher(watch(), limited);
  // Three looks are allowed and each keeps looking; the fourth step finds the limit used up and
  // ends.
  EXPECT_EQ(run(watcher), 4);
  EXPECT_FALSE(state_->import_radar_active);

  state_->import_radar_active = true;
  ImportRadarWatcher other(watch(), settings());
  EXPECT_EQ(other.step(), ImportRadarWatcher::LookResult::KeepLooking);
  // Clearing the flag from outside is how a running watcher is stopped, and it takes effect at its
  // next step.
  state_->import_radar_active = false;
  EXPECT_EQ(other.step(), ImportRadarWatcher::LookResult::Ended);
  EXPECT_FALSE(state_->import_radar_active);
}

TEST_F(RadarWatcher, TheThreadBodyReturnsAtTheLookLimit) {
  ImportRadarSettings limited = settings();
  limited.look_limit = 3;
  limited.pause = 1ms;
  std::size_t looks = 0;
  // The folders are asked for once per look, so this counts looks. The step that finds the limit
  // reached does not ask, hence 3 and not 4.
  limited.watch_dirs = [&] {
    ++looks;
    return std::vector<fs::path>{downloads_};
  };
  // Runs on the test's own thread, so the test gets past this line only if the loop really ends.
  run_import_radar_watcher(watch(), limited);
  EXPECT_EQ(looks, 3u);
  EXPECT_FALSE(state_->import_radar_active);
}

TEST_F(RadarWatcher, TwoWatchersImportOneFileOnce) {
  write_file(downloads_ / "export.csv", kThreeRows);
  // Both see the file once; the first takes it. The shredding is kept out so the file
  // stays for the second, which finds it claimed.
  ImportRadarSettings keep = settings();
  // Reports success without deleting anything. Each watcher needs its own first look at the file
  // before either takes it, so their steps are interleaved below.
  keep.shred = [](const fs::path&) -> Expected<void, std::string> { return {}; };
  ImportRadarWatcher keeper(watch(), keep);
  ImportRadarWatcher late(watch(), keep);
  EXPECT_EQ(keeper.step(), ImportRadarWatcher::LookResult::KeepLooking);
  EXPECT_EQ(late.step(), ImportRadarWatcher::LookResult::KeepLooking);
  EXPECT_EQ(keeper.step(), ImportRadarWatcher::LookResult::Ended);
  // The first watcher cleared the shared flag when it ended. Left clear, it would end the second
  // one before it reached the claimed file, and the test would show nothing about claims.
  state_->import_radar_active = true;  // as if started again meanwhile
  // The file is stable for this watcher too, so only the claim makes it look on without importing.
  EXPECT_EQ(late.step(), ImportRadarWatcher::LookResult::KeepLooking);
  EXPECT_EQ(item_count(), 3u);
  EXPECT_EQ(app_.events.size(), 1u);
}

}  // namespace
}  // namespace korvala::desktop
