// Data folder order, user-only modes, shredding and the import watch folders.
#include "korvala/platform/win_security.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <vector>

#include "env_guard.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using korvala::platform::local_data_dir;
using korvala::platform::radar_watch_dirs;
using korvala::platform::restrict_file_to_current_user;
using korvala::platform::shred_file;

namespace {

// Runs the platform's file and folder helpers against real files, links, modes and environment
// variables. Files live in a TempDir, and EnvGuard holds the variables a case depends on, so the
// machine's own settings do not decide the result. The shredding tests share a fixture whose
// observer, installed globally in the platform code, collects the writes of each pass for the test
// to inspect after shred_file returns.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  // Keeps the permission, set-id and sticky bits and drops the file type, so results compare
  // directly with values such as 0600.
  return info.st_mode & 07777;
}

// The stream closes on return, so the bytes are written out before the caller touches the file. A
// size of 0 still creates the file.
void write_bytes(const fs::path& path, std::size_t size, char fill) {
  std::ofstream out(path, std::ios::binary);
  std::string block(size, fill);
  out << block;
}

TEST(LocalDataDir, TakesTheFirstVariableThatIsSet) {
  using Env = std::optional<std::string>;
  struct Case {
    Env local_app_data, home, user_profile;
    std::string expected;
  };
  // LOCALAPPDATA is used as it stands, while HOME and then USERPROFILE get .local/share appended.
  // The fourth row holds bytes that are not valid UTF-8 and must be passed over as if unset. With
  // nothing set, the temporary directory is the last resort.
  const Case cases[] = {
      {"/data/local", "/home/demo", "/profile", "/data/local"},
      {std::nullopt, "/home/demo", "/profile", "/home/demo/.local/share"},
      {std::nullopt, std::nullopt, "/Users/demo", "/Users/demo/.local/share"},
      {std::string("\xff\xfe"), "/home/demo", std::nullopt, "/home/demo/.local/share"},
      {std::nullopt, std::nullopt, std::nullopt, fs::temp_directory_path().string()},
  };
  for (const Case& c : cases) {
    // A new guard for each row restores the variables before the next one; nullopt actively clears
    // a variable the machine may have set.
    EnvGuard env;
    env.set("LOCALAPPDATA", c.local_app_data);
    env.set("HOME", c.home);
    env.set("USERPROFILE", c.user_profile);
    EXPECT_EQ(local_data_dir().string(), c.expected);
  }
}

TEST(RestrictFile, GivesOwnerOnlyModes) {
  TempDir dir;
  fs::path file = dir.path() / "vault.krvault";
  // The chmod that follows sets the exact starting mode whatever the umask, so there are group and
  // other bits to take away.
  write_bytes(file, 3, 'x');
  ::chmod(file.c_str(), 0664);
  fs::path folder = dir.path() / "Tokens";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0775);

  ASSERT_TRUE(restrict_file_to_current_user(file));
  ASSERT_TRUE(restrict_file_to_current_user(folder));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);
  // A missing path counts as success and must not be created.
  EXPECT_TRUE(restrict_file_to_current_user(dir.path() / "missing"));
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(RestrictFile, NeverThroughALinkNorForAnotherOwner) {
  TempDir dir;
  fs::path target = dir.path() / "target";
  write_bytes(target, 3, 'x');
  ::chmod(target.c_str(), 0644);
  fs::path link = dir.path() / "preferences.json";
  fs::create_symlink(target, link);
  // With no target to find, this row shows that the link itself is examined: the error names the
  // link and not a missing file.
  fs::path dangling = dir.path() / "dangling";
  fs::create_symlink(dir.path() / "nowhere", dangling);
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
  struct Case {
    fs::path path;
    std::string error;
  };
  std::vector<Case> cases = {
      {link, "Refused to change the mode through a symbolic link"},
      {dangling, "Refused to change the mode through a symbolic link"},
      {dir.path() / "fifo",
       "Refused to change the mode of something that is neither a file nor a folder"},
  };
  fs::path theirs = dir.path() / "theirs";
  // Giving a file to another user needs privilege, so this row exists only when the tests run as
  // root.
  if (::geteuid() == 0) {
    write_bytes(theirs, 3, 'y');
    ::chmod(theirs.c_str(), 0644);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    cases.push_back({theirs, "Refused to change the mode of a file owned by another user"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto restricted = restrict_file_to_current_user(c.path);
    ASSERT_FALSE(restricted);
    EXPECT_EQ(restricted.error(), c.error);
  }
  // A refusal must also leave everything as it was: the mode behind the link is unchanged and the
  // dangling link's target has not appeared.
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_EQ(mode_of(dir.path() / "fifo"), 0644u);
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  if (::geteuid() == 0) {
    EXPECT_EQ(mode_of(theirs), 0644u);
  }
}

// Records every write the shredder makes.
struct Recorded {
  // 0 for the random pass, 1 for the zeros.
  int pass;
  std::uint64_t offset;
  std::vector<std::uint8_t> bytes;
};

class ShredFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The observer captures this fixture, so TearDown has to replace it with an empty one before
    // the fixture is destroyed.
    korvala::platform::test_seams::set_shred_write_observer(
        [this](int pass, std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
          // Copies the bytes, because the pointer is only lent for the call and a reused buffer
          // would change earlier records.
          writes_.push_back({pass, offset, std::vector<std::uint8_t>(bytes, bytes + length)});
        });
  }
  void TearDown() override { korvala::platform::test_seams::set_shred_write_observer({}); }

  TempDir dir_;
  std::vector<Recorded> writes_;
};

TEST_F(ShredFile, FiveMebibytesGetOneRandomBlockRepeatedThenZeros) {
  constexpr std::size_t MiB = 1024 * 1024;
  fs::path file = dir_.path() / "export.csv";
  write_bytes(file, 5 * MiB, 'p');
  // A second name for the same data shows what the passes left on the disk.
  fs::path witness = dir_.path() / "witness";
  // A hard link keeps the data reachable after shred_file removes the first name.
  ASSERT_EQ(::link(file.c_str(), witness.c_str()), 0);

  ASSERT_TRUE(shred_file(file));
  EXPECT_FALSE(fs::exists(file));

  // 5 MiB takes two random writes, of 4 MiB and 1 MiB, and 5 MiB / 64 KiB = 80 zero writes. Later
  // lines index into writes_, so a wrong count must stop the test here.
  ASSERT_EQ(writes_.size(), 2u + 80u);
  EXPECT_EQ(writes_[0].pass, 0);
  EXPECT_EQ(writes_[0].offset, 0u);
  ASSERT_EQ(writes_[0].bytes.size(), 4 * MiB);
  EXPECT_NE(writes_[0].bytes, std::vector<std::uint8_t>(4 * MiB, 'p'));
  EXPECT_EQ(writes_[1].pass, 0);
  EXPECT_EQ(writes_[1].offset, 4 * MiB);
  // The second write repeats the start of the first block instead of drawing new random bytes.
  EXPECT_EQ(writes_[1].bytes,
            std::vector<std::uint8_t>(writes_[0].bytes.begin(), writes_[0].bytes.begin() + MiB));
  for (std::size_t i = 0; i < 80; ++i) {
    const Recorded& zero = writes_[2 + i];
    EXPECT_EQ(zero.pass, 1);
    // The zero writes run without gaps: the last, i = 79, starts at 5177344 and ends at 5242880,
    // exactly 5 MiB.
    EXPECT_EQ(zero.offset, i * 64 * 1024);
    EXPECT_EQ(zero.bytes, std::vector<std::uint8_t>(64 * 1024, 0));
  }
  // An unchanged size shows that the data was overwritten in place and not truncated.
  EXPECT_EQ(fs::file_size(witness), 5 * MiB);
  std::ifstream in(witness, std::ios::binary);
  std::string left((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(left.find_first_not_of('\0'), std::string::npos);
}

TEST_F(ShredFile, EmptyAndMissingFilesNeedNoPass) {
  fs::path empty = dir_.path() / "empty.csv";
  write_bytes(empty, 0, 'x');
  EXPECT_TRUE(shred_file(empty));
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_TRUE(shred_file(dir_.path() / "missing.csv"));
  EXPECT_TRUE(writes_.empty());
}

TEST_F(ShredFile, SymbolicLinkIsRemovedAndItsTargetLeftAlone) {
  fs::path target = dir_.path() / "precious.txt";
  write_bytes(target, 1000, 'k');
  fs::path link = dir_.path() / "planted.csv";
  fs::create_symlink(target, link);

  EXPECT_TRUE(shred_file(link));
  // symlink_status looks at the link itself, where a plain exists would follow it to the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(writes_.empty());
  std::ifstream in(target, std::ios::binary);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, std::string(1000, 'k'));
}

TEST_F(ShredFile, FailedDeletionIsReported) {
  // A folder where the file should be cannot be removed as a file.
  fs::path blocker = dir_.path() / "a-folder.csv";
  fs::create_directory(blocker);
  // The folder must be refused before any pass and stay in place. The expected text carries the
  // system's message and error number, here Linux's EISDIR, 21.
  auto result = shred_file(blocker);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to remove shredded file: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(blocker));
  EXPECT_TRUE(writes_.empty());
}

TEST(RadarWatchDirs, ListsExistingDownloadsAndDesktopUnderProfileThenHome) {
  TempDir profile;
  TempDir home;
  fs::create_directory(profile.path() / "Downloads");
  fs::create_directory(home.path() / "Downloads");
  fs::create_directory(home.path() / "Desktop");
  {
    EnvGuard env;
    env.set("USERPROFILE", profile.path().string());
    env.set("HOME", home.path().string());
    // Home has both folders, yet none of them is listed: once USERPROFILE is set, HOME is not
    // consulted. The profile's absent Desktop is simply left out.
    EXPECT_EQ(radar_watch_dirs(), std::vector<fs::path>{profile.path() / "Downloads"});
  }
  {
    EnvGuard env;
    env.set("USERPROFILE", std::nullopt);
    // Cleared so that a user-dirs.dirs file from the machine's own configuration folder cannot
    // change the answer.
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("HOME", home.path().string());
    EXPECT_EQ(radar_watch_dirs(),
              (std::vector<fs::path>{home.path() / "Downloads", home.path() / "Desktop"}));
  }
  {
    EnvGuard env;
    env.set("USERPROFILE", std::nullopt);
    env.set("HOME", std::nullopt);
    EXPECT_TRUE(radar_watch_dirs().empty());
  }
}

TEST(RadarWatchDirs, WithoutAProfileTheUserFoldersFileNamesThem) {
  struct Case {
    const char* what;
    std::string dirs_file;              // empty: no file
    std::vector<std::string> expected;  // relative to HOME
  };
  // Downloads comes first in the result even where the file names the desktop first. An entry that
  // resolves to HOME falls back to the default name, but one naming a missing folder does not: the
  // Gone row yields only Desktop although Downloads exists.
  const std::vector<Case> cases = {
      {"no file", "", {"Downloads", "Desktop"}},
      {"localised names",
       "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements\"\n",
       {"T\u00e9l\u00e9chargements", "Bureau"}},
      {"the home folder itself is passed over",
       "XDG_DOWNLOAD_DIR=\"$HOME/\"\nXDG_DESKTOP_DIR=\"$HOME\"\n",
       {"Downloads", "Desktop"}},
      {"a missing folder is left out", "XDG_DOWNLOAD_DIR=\"$HOME/Gone\"\n", {"Desktop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    // Every row gets all four folders, so differences between rows come from the file's text
    // alone.
    for (const char* name : {"Downloads", "Desktop", "Bureau", "T\u00e9l\u00e9chargements"}) {
      fs::create_directory(home.path() / name);
    }
    if (!c.dirs_file.empty()) {
      fs::create_directory(home.path() / ".config");
      // The temporary stream closes at the end of this statement, so the text is on disk before
      // radar_watch_dirs looks for it.
      std::ofstream(home.path() / ".config" / "user-dirs.dirs") << c.dirs_file;
    }
    EnvGuard env;
    env.set("USERPROFILE", std::nullopt);
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("HOME", home.path().string());
    std::vector<fs::path> expected;
    for (const auto& name : c.expected) expected.push_back(home.path() / name);
    EXPECT_EQ(radar_watch_dirs(), expected);
  }
}

}  // namespace
