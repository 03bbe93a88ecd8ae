// Bounded whole-file reads: what is refused at once (folders, FIFOs, devices, files past
// the limit, files that do not open) and what is read whole.
#include "korvala/common/bounded_file_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;
using korvala::FileReadError;

namespace {

// Puts files, a folder, a FIFO and a device link into a temporary directory made for each test,
// then reads them with a size limit. The table test sends every path through both the text reader
// and the secret reader, which must agree on what is refused, on the message and on the bytes. The
// other tests cover a file without read permission and a link.
class BoundedFileRead : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvala-read-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file_of(const char* name, std::size_t size) const {
    fs::path path = dir_ / name;
    // The unnamed stream closes at the end of this statement, so the bytes are written out before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << std::string(size, 'a');
    return path;
  }

  fs::path dir_;
};

TEST_F(BoundedFileRead, RefusesWhatIsNotASmallRegularFileAtOnce) {
  constexpr std::size_t kLimit = 1024;
  fs::create_directory(dir_ / "folder");
  // No one opens this FIFO for writing, so a blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // The device's data never ends, so it has to be refused by its type, here through a link.
  fs::create_symlink("/dev/zero", dir_ / "zero");
  using Kind = FileReadError::Kind;
  struct Case {
    fs::path path;
    std::optional<std::size_t> size;  // nullopt: refused
    // Looked at only for refused paths; in the cases that are read whole it is a filler.
    Kind kind = Kind::Unreadable;
    std::string message;
  };
  // The limit is inclusive: 1024 bytes are read whole and 1025 are refused.
  const Case cases[] = {
      {dir_ / "folder", std::nullopt, Kind::NotRegularFile, "Is a directory (os error 21)"},
      {dir_ / "fifo", std::nullopt, Kind::NotRegularFile, "Not a regular file"},
      {dir_ / "zero", std::nullopt, Kind::NotRegularFile, "Not a regular file"},
      {file_of("past", kLimit + 1), std::nullopt, Kind::TooLarge, "File too large (os error 27)"},
      {dir_ / "missing", std::nullopt, Kind::Unreadable, "No such file or directory (os error 2)"},
      {file_of("full", kLimit), kLimit, Kind::Unreadable, ""},
      {file_of("empty", 0), 0, Kind::Unreadable, ""},
      {file_of("small", 3), 3, Kind::Unreadable, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto text = korvala::read_whole_file(c.path, kLimit);
    auto secret = korvala::read_whole_secret_file(c.path, kLimit);
    // These stop the test on a mismatch, because the branches below use the value or the error
    // without asking again.
    ASSERT_EQ(text.has_value(), c.size.has_value());
    ASSERT_EQ(secret.has_value(), c.size.has_value());
    if (c.size) {
      EXPECT_EQ(*text, std::string(*c.size, 'a'));
      EXPECT_EQ(std::string(secret->begin(), secret->end()), *text);
    } else {
      EXPECT_EQ(text.error().kind, c.kind);
      EXPECT_EQ(text.error().message, c.message);
      EXPECT_EQ(secret.error().message, c.message);
    }
  }
}

TEST_F(BoundedFileRead, FileThatCannotBeOpenedGivesTheSystemText) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens any file";
  fs::path locked = file_of("locked", 3);
  ::chmod(locked.c_str(), 0);
  auto text = korvala::read_whole_file(locked, 16);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "Permission denied (os error 13)");
}

TEST_F(BoundedFileRead, LinkToARegularFileIsFollowed) {
  fs::path real = file_of("real", 5);
  fs::create_symlink(real, dir_ / "link");
  // The limit equals the file's 5 bytes. The link's own size is the length of the path it stores,
  // which is longer, so measuring the link would refuse it.
  auto text = korvala::read_whole_file(dir_ / "link", 5);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "aaaaa");
}

}  // namespace
