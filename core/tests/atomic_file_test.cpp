// Crash-safe user-only writes: content, mode, which symbolic links are followed, no
// leftovers.
#include "korvala/common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Runs write_file_atomically against real files in a new directory under /tmp, made before each
// test and removed with its contents after it. Each test writes a target and then inspects the
// disk itself: the bytes through read, the permission bits through mode_of, and the number of
// names through entries, where a leftover temporary file would count as one too many. The link
// tests separate the user's own links to their own regular files, which are written through, from
// other links, which are replaced. Two cases depend on running as root, since only root can give
// files to another account.
class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array, and dir_ takes
    // the path only after the call.
    char pattern[] = "/tmp/korvala-atomic-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so a comparison with 0600
    // fails on those as well. stat follows links, so a link reports the mode of what it names.
    return info.st_mode & 07777;
  }
  std::size_t entries() const {
    // Counts one level only: a subfolder is one entry whatever it holds.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  fs::path dir_;
};

// A umask of 0 takes no bits away, so the 0600 expected here has to come from the writer and not
// from the process's mask.
TEST_F(AtomicFile, CreatesUserOnlyFileWithExactContent) {
  ::umask(0);
  fs::path target = dir_ / "prefs.json";
  ASSERT_TRUE(korvala::write_file_atomically(target, std::string_view("{\n  \"a\": 1\n}")));
  ::umask(022);
  EXPECT_EQ(read(target), "{\n  \"a\": 1\n}");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(entries(), 1u);  // no temporary file left behind
}

TEST_F(AtomicFile, ReplacesContentAndTightensMode) {
  // The old text is longer than the new, so overwriting without truncation would leave its tail
  // behind, and the old mode of 0644 shows that the replaced file's mode is not carried over.
  fs::path target = dir_ / "prefs.json";
  { std::ofstream(target) << "old content that is longer than the new"; }
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(korvala::write_file_atomically(target, std::string_view("new")));
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFile, EmptyContentGivesEmptyFile) {
  fs::path target = dir_ / "empty";
  // A default string_view has a null data pointer as well as size 0.
  ASSERT_TRUE(korvala::write_file_atomically(target, std::string_view()));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(AtomicFile, WritesThroughSymbolicLinksAndKeepsThem) {
  fs::create_directory(dir_ / "real");
  fs::path real = dir_ / "real" / "prefs.json";
  { std::ofstream(real) << "old"; }
  struct Case {
    const char* link_name;
    fs::path link_target;
  };
  // The relative target has to be resolved from the link's own folder; taken from the working
  // directory of the test it would name nothing.
  const Case cases[] = {
      {"absolute", real},
      {"relative", fs::path("real") / "prefs.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link_name);
    fs::path link = dir_ / c.link_name;
    fs::create_symlink(c.link_target, link);
    // Each case writes its own name, so the second cannot pass on what the first left in the file.
    ASSERT_TRUE(korvala::write_file_atomically(link, std::string_view(c.link_name)));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read(real), c.link_name);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), {}), 1);
  }
}

// Another account's file, made here when the test runs as root, else one of the system's.
fs::path foreign_file(const fs::path& dir) {
  // Without root a file cannot be given away, so a file that root owns and everyone can read
  // stands in.
  if (::geteuid() != 0) return "/etc/passwd";
  fs::path file = dir / "foreign" / "theirs.conf";
  fs::create_directory(file.parent_path());
  { std::ofstream(file) << "owned by someone else\n"; }
  EXPECT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  EXPECT_EQ(::chmod(file.c_str(), 0644), 0);
  return file;
}

TEST_F(AtomicFile, LinksNotMadeByTheUserAreReplacedAndWhatTheyNameIsLeftAlone) {
  const fs::path theirs = foreign_file(dir_);
  // Taken before the loop because the system's file differs from machine to machine.
  const std::string theirs_before = read(theirs);
  const unsigned theirs_mode = mode_of(theirs);
  fs::create_directory(dir_ / "folder");
  fs::path mine = dir_ / "mine";
  { std::ofstream(mine) << "mine"; }
  struct Case {
    const char* name;
    fs::path link_target;
    bool link_of_another_owner = false;
  };
  // In the last case the file belongs to the user, so only the owner of the link can be the reason
  // to replace it. The link to itself can never be resolved.
  const Case cases[] = {
      {"to another owner's file", theirs}, {"dangling", dir_ / "nowhere"},
      {"to a folder", dir_ / "folder"},    {"to a device", "/dev/null"},
      {"to itself", dir_ / "prefs.json"},  {"another owner's link to my file", mine, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.link_of_another_owner && ::geteuid() != 0) continue;  // only root can make one
    fs::path link = dir_ / "prefs.json";
    // Removes the regular file that the previous case put here; create_symlink fails on a name
    // that exists.
    fs::remove(link);
    fs::create_symlink(c.link_target, link);
    if (c.link_of_another_owner) {
      // lchown changes the link itself, where chown would follow it and give away "mine".
      ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    }

    ASSERT_TRUE(korvala::write_file_atomically(link, std::string_view(c.name)));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(read(link), c.name);
    EXPECT_EQ(mode_of(link), 0600u);
    EXPECT_EQ(read(theirs), theirs_before);
    EXPECT_EQ(mode_of(theirs), theirs_mode);
    EXPECT_EQ(read(mine), "mine");
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
    EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
  }
}

TEST_F(AtomicFile, OrdinaryFilesTakeTheUmaskOf0666EvenOverAUserOnlyOne) {
  const fs::path target = dir_ / "report.pdf";
  // This first write leaves the target at 0600, so the wider modes below cannot come from the file
  // being replaced.
  ASSERT_TRUE(korvala::write_file_atomically(target, std::string_view("old")));
  const std::string_view content = "saved";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()),
                                            content.size());
  // The expected modes are 0644 for 022, 0600 for 077 and 0666 for 0.
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    // The mask belongs to the whole process, so it is put back before the assertion, which may
    // leave the test early.
    const mode_t previous = ::umask(mask);
    auto written = korvala::write_file_atomically(target, bytes, korvala::NewFileMode::Ordinary);
    ::umask(previous);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(mode_of(target), 0666u & ~mask) << std::oct << mask;
  }
  EXPECT_EQ(read(target), "saved");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFile, FailuresGiveTheSystemTextAndLeaveNothing) {
  fs::create_directory(dir_ / "folder");
  struct Case {
    fs::path target;
    std::string expected;
  };
  // ENOENT is 2 and EISDIR is 21 on Linux; the text has to carry both the system's wording and the
  // number.
  const Case cases[] = {
      {dir_ / "missing" / "prefs.json", "No such file or directory (os error 2)"},
      {dir_ / "folder", "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    auto result = korvala::write_file_atomically(c.target, std::string_view("x"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
  }
  EXPECT_EQ(entries(), 1u);  // just the folder
  EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
}

}  // namespace
