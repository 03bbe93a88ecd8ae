// User-only folders: made 0700 under any umask, and narrowed back only where they are the
// user's own and wider.
#include "korvala/common/user_only_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class UserOnlyFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvala-folders-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    ::umask(022);
    fs::remove_all(dir_);
  }
  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
  fs::path make(const fs::path& relative, mode_t mode) const {
    fs::path folder = dir_ / relative;
    fs::create_directory(folder);
    EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
    return folder;
  }

  fs::path dir_;
};

TEST_F(UserOnlyFolders, EveryFolderMadeIs0700WhateverTheUmaskAndExistingOnesStayAsTheyAre) {
  ::chmod(dir_.c_str(), 0755);
  for (mode_t mask : {000, 022, 0277}) {
    SCOPED_TRACE(mask);
    fs::path top = dir_ / ("made-" + std::to_string(mask));
    ::umask(mask);
    auto made = korvala::make_user_only_directories(top / "Vaults" / "deeper/");
    ::umask(022);
    ASSERT_TRUE(made) << made.error();
    for (const fs::path& folder : {top, top / "Vaults", top / "Vaults" / "deeper"}) {
      EXPECT_EQ(mode_of(folder), 0700u) << folder;
    }
    EXPECT_EQ(mode_of(dir_), 0755u);
    // Again over what is there now: nothing changes, nothing fails.
    EXPECT_TRUE(korvala::make_user_only_directories(top / "Vaults"));
  }
}

TEST_F(UserOnlyFolders, LinkToAFolderIsAcceptedAndAFileInTheWayIsAnError) {
  fs::path real = make("real", 0755);
  fs::create_directory_symlink(real, dir_ / "link");
  EXPECT_TRUE(korvala::make_user_only_directories(dir_ / "link" / "inside"));
  EXPECT_EQ(mode_of(real / "inside"), 0700u);
  EXPECT_EQ(mode_of(real), 0755u);

  { std::ofstream(dir_ / "file") << "x"; }
  auto blocked = korvala::make_user_only_directories(dir_ / "file" / "inside");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

TEST_F(UserOnlyFolders, NarrowsOnlyTheUsersOwnWiderFoldersAndFollowsNoLink) {
  fs::path root = make("Korvala", 0777);
  fs::path vaults = make("Korvala/Vaults", 0755);
  fs::path deeper = make("Korvala/Vaults/old", 0711);
  fs::path narrow = make("Korvala/narrow", 0500);
  fs::path outside = make("outside", 0777);
  fs::create_directory_symlink(outside, root / "link");
  fs::path file = root / "preferences.json";
  { std::ofstream(file) << "{}"; }
  ::chmod(file.c_str(), 0644);
  fs::path theirs;
  if (::geteuid() == 0) {
    theirs = make("Korvala/theirs", 0755);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  }

  korvala::narrow_user_only_folders(root);

  for (const fs::path& folder : {root, vaults, deeper}) EXPECT_EQ(mode_of(folder), 0700u) << folder;
  EXPECT_EQ(mode_of(narrow), 0500u);
  EXPECT_EQ(mode_of(outside), 0777u);
  EXPECT_EQ(mode_of(file), 0644u);
  if (!theirs.empty()) {
    EXPECT_EQ(mode_of(theirs), 0755u);
  }
  ::chmod(narrow.c_str(), 0700);
}

TEST_F(UserOnlyFolders, NarrowingAMissingFolderOrALinkDoesNothing) {
  fs::path outside = make("outside", 0777);
  fs::create_directory_symlink(outside, dir_ / "Korvala");
  korvala::narrow_user_only_folders(dir_ / "Korvala");
  korvala::narrow_user_only_folders(dir_ / "missing");
  EXPECT_EQ(mode_of(outside), 0777u);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
