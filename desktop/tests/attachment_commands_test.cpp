// The attachment commands through the dispatcher with scripted dialogs: the size limit,
// names, cancelling, saving out (whole-file replacement, ordinary permissions), removal.
#include "attachment_commands.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

#include "item_fixture.h"
#include "korvala/vault/attachments.h"
#include "korvala/vault/vault_error.h"

namespace fs = std::filesystem;
using namespace korvala;
using namespace korvala::desktop;
using korvala::desktop::testing::CallAnswer;
using korvala::desktop::testing::count_rows;
using korvala::desktop::testing::mode_of;
using korvala::desktop::testing::read_file;

namespace {

// Every byte value, repeated: 70,000 bytes, more than one chunk.
std::string every_byte_content() {
  // 70,000 bytes are 273 full runs of 0 to 255 and 112 bytes more, so zero bytes and line ends
  // occur throughout and a text-mode copy or a cut at the first zero would show.
  std::string content(70000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 256);
  return content;
}

// Counts the direct entries only; the tests use it to notice a temporary file left behind.
std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

class AttachmentCommands : public korvala::desktop::testing::ItemCommandTest {
 protected:
  void SetUp() override {
    ItemCommandTest::SetUp();
    item_ = store(login_item("Example"));
    // A folder of its own, so entry counts see just the files that a test wrote or saved.
    files_ = data_.path() / "files";
    fs::create_directories(files_);
  }

  fs::path write(const std::string& name, const std::string& content) {
    const fs::path path = files_ / name;
    // The stream is a temporary and closes at the end of the statement, so the content is written
    // out before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  CallAnswer add(std::optional<fs::path> chosen) {
    // Replaces the scripted answers with a single one; nullopt plays a cancelled dialog.
    dialogs_->answers = {std::move(chosen)};
    return call("add_item_attachment_dialog", "{\"itemId\":" + id_arg(item_.id) + "}");
  }
  CallAnswer save_out(const Uuid& attachment, std::optional<fs::path> chosen,
                      const std::string& suggested = "report.bin") {
    dialogs_->answers = {std::move(chosen)};
    return call("save_item_attachment_dialog", "{\"itemId\":" + id_arg(item_.id) +
                                                   ",\"attachmentId\":" + id_arg(attachment) +
                                                   ",\"suggestedName\":" + quoted(suggested) + "}");
  }
  // Writes source.bin anew on each call, so attaching twice still leaves one source file in the
  // folder.
  Uuid attach(const std::string& content) {
    const CallAnswer answer = add(write("source.bin", content));
    EXPECT_TRUE(answer.ok) << answer.text;
    // After a failed call the id is a default Uuid; the failure is already reported and the test
    // goes on.
    return parse_uuid_text(answer.ok ? answer.value().find("id")->as_string() : "")
        .value_or(Uuid{});
  }
  // Reads the item back through the engine, so tests see what was stored and not what the command
  // answered.
  VaultItemSummary stored() { return get_item_with_secret(*engine(), item_.id)->summary; }

  VaultItemSummary item_;
  fs::path files_;
};

TEST_F(AttachmentCommands, SizeLimitIsCheckedWhileReading) {
  const fs::path fits = files_ / "fits.bin";
  const fs::path past = files_ / "past.bin";
  std::ofstream(fits, std::ios::binary).close();
  std::ofstream(past, std::ios::binary).close();
  // Resizing gives the files their length without writing out 32 MB of content. The limit, 32 ×
  // 1024 × 1024 = 33554432 bytes, is still accepted; one byte more is refused.
  fs::resize_file(fits, attachment_size_limit);
  fs::resize_file(past, attachment_size_limit + 1);
  struct Case {
    fs::path chosen;
    std::string byte_size_or_error;
  };
  const Case cases[] = {
      {fits, "33554432"},
      {past, "Attachment exceeds 32 MB safety limit."},
      // An endless device must not fill memory.
      {"/dev/zero", "Failed to read attachment: Not a regular file"},
      {files_ / "missing.bin", "Failed to read attachment: No such file or directory (os error 2)"},
      {write("empty.txt", ""), "0"},
  };
  // The expected text is a byte size when the call succeeds and the error when it fails. The two
  // kinds never look alike, so a wrong outcome cannot match.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen.string());
    const CallAnswer answer = add(c.chosen);
    if (answer.ok) {
      EXPECT_EQ(answer.value().find("byteSize")->as_number_text(), c.byte_size_or_error);
    } else {
      EXPECT_EQ(answer.text, c.byte_size_or_error);
    }
  }
  const VaultItemSummary summary = stored();
  // Of the five choices only fits.bin and empty.txt are attached; an empty file is a valid
  // attachment.
  ASSERT_EQ(summary.attachments.size(), 2u);
  EXPECT_EQ(summary.attachments[0].fileName, "fits.bin");
  EXPECT_EQ(summary.attachments[1].byteSize, 0u);
  // Each dialog was the main-thread form, an open dialog without a filter.
  ASSERT_EQ(dialogs_->requests.size(), 5u);
  for (std::size_t i = 0; i < dialogs_->requests.size(); ++i) {
    EXPECT_TRUE(dialogs_->modal[i]);
    EXPECT_EQ(dialogs_->requests[i].mode, FileDialogRequest::Mode::Open);
    EXPECT_FALSE(dialogs_->requests[i].has_filter());
    EXPECT_EQ(dialogs_->requests[i].default_file_name, "");
  }
}

TEST_F(AttachmentCommands, NamesMimeTypeAndCancelling) {
  const std::string invalid_name = std::string("caf\xC3") + ".txt";  // cut UTF-8 sequence
  const CallAnswer odd = add(write(invalid_name, "x"));
  ASSERT_TRUE(odd.ok) << odd.text;
  // The broken name is replaced as a whole, not repaired, and the type is the general one in spite
  // of the .txt ending.
  EXPECT_EQ(odd.value().find("fileName")->as_string(), "attachment.bin");
  EXPECT_EQ(odd.value().find("mimeType")->as_string(), "application/octet-stream");
  // A name outside ASCII that is valid UTF-8 is kept unchanged.
  const CallAnswer plain = add(write("Hợp đồng.pdf", "y"));
  ASSERT_TRUE(plain.ok) << plain.text;
  EXPECT_EQ(plain.value().find("fileName")->as_string(), "Hợp đồng.pdf");

  const CallAnswer cancelled = add(std::nullopt);
  ASSERT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.text, "null");
  const Uuid first = stored().attachments[0].id;
  const CallAnswer save_cancelled = save_out(first, std::nullopt);
  ASSERT_TRUE(save_cancelled.ok);
  // Cancelling a save answers false, while cancelling an add answers null.
  EXPECT_EQ(save_cancelled.text, "false");
  EXPECT_EQ(stored().attachments.size(), 2u);
}

TEST_F(AttachmentCommands, SavingOutReplacesTheFileWholeWithOrdinaryPermissions) {
  const std::string content = every_byte_content();
  const Uuid attachment = attach(content);
  const fs::path target = write("existing.bin", "old content");
  ::chmod(target.c_str(), 0600);

  // The expected modes are 0666 & ~022 = 0644 and 0666 & ~027 = 0640. Neither is the 0600 set
  // above, so a mode carried over from the replaced file would be noticed.
  for (mode_t mask : {mode_t{022}, mode_t{027}}) {
    SCOPED_TRACE(mask);
    // The mask belongs to the whole process, so it is put back right after the call, before an
    // assertion can leave the test.
    const mode_t previous = ::umask(mask);
    const CallAnswer answer = save_out(attachment, target, "Proposed name.bin");
    ::umask(previous);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "true");
    EXPECT_EQ(read_file(target), content);
    EXPECT_EQ(mode_of(target), 0666u & ~mask);
  }
  const FileDialogRequest& request = dialogs_->requests.back();
  EXPECT_TRUE(dialogs_->modal.back());
  EXPECT_EQ(request.mode, FileDialogRequest::Mode::Save);
  EXPECT_EQ(request.default_file_name, "Proposed name.bin");
  EXPECT_FALSE(request.has_filter());
  // The source file and the saved one; no temporary file left.
  EXPECT_EQ(entries_in(files_), 2u);
}

TEST_F(AttachmentCommands, FailedWriteKeepsTheOldFileAndLeavesNoTemporaryOne) {
  // Attached while files may still grow freely; its 70,000 bytes are far more than the 4096
  // allowed below, so saving it out must fail.
  const Uuid attachment = attach(every_byte_content());
  const fs::path target = write("existing.bin", "old content");

  rlimit previous_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous_limit), 0);
  // Past the limit a write fails with EFBIG instead of ending the process.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit low = previous_limit;
  // Only the soft limit is lowered. The hard limit stays, which lets the process raise the soft
  // one again afterwards.
  low.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  const CallAnswer answer = save_out(attachment, target);
  ::setrlimit(RLIMIT_FSIZE, &previous_limit);
  // Restored after the limit, so the signal stays ignored for as long as a write could still
  // exceed it.
  std::signal(SIGXFSZ, previous_handler);

  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "File too large (os error 27)");
  EXPECT_EQ(read_file(target), "old content");
  // The source and the old target; a partly written temporary file would make three.
  EXPECT_EQ(entries_in(files_), 2u);
}

TEST_F(AttachmentCommands, UnknownAttachmentsAreNotFoundBeforeAnyDialog) {
  const Uuid attachment = attach("abc");
  const Uuid unknown = new_uuid_v4().value();
  // Attaching has already used a dialog, so the later check compares with this count and not with
  // zero.
  const std::size_t dialogs_before = dialogs_->requests.size();

  // A path is scripted although no dialog should open: if one did, out.bin could be written and
  // the last checks would catch it.
  const CallAnswer unlisted = save_out(unknown, files_ / "out.bin");
  EXPECT_FALSE(unlisted.ok);
  EXPECT_EQ(unlisted.text, vault_error_to_string(VaultError::attachment_not_found(unknown)));
  // An item outside the open vault gives the same answer, with the attachment's id.
  const CallAnswer other_item =
      call("save_item_attachment_dialog", "{\"itemId\":" + id_arg(unknown) + ",\"attachmentId\":" +
                                              id_arg(attachment) + ",\"suggestedName\":\"a\"}");
  EXPECT_EQ(other_item.text, vault_error_to_string(VaultError::attachment_not_found(attachment)));
  EXPECT_EQ(dialogs_->requests.size(), dialogs_before);
  EXPECT_FALSE(fs::exists(files_ / "out.bin"));

  // Adding to an unknown item names the item in its error, whereas saving out names the
  // attachment.
  dialogs_->answers = {write("other.bin", "x")};
  const CallAnswer to_missing_item =
      call("add_item_attachment_dialog", "{\"itemId\":" + id_arg(unknown) + "}");
  EXPECT_EQ(to_missing_item.text, "Vault item not found (" + uuid_to_lower_text(unknown) + ")");
}

TEST_F(AttachmentCommands, RemovalDeletesTheChunksAndRewritesTheItem) {
  const Uuid kept = attach("kept");
  // Larger than one chunk, so the row count below also shows that every chunk of it was deleted,
  // not just the first.
  const Uuid removed = attach(every_byte_content());
  // Read after both attachments were added, so the increase by one comes from the removal alone.
  const std::int64_t revision = stored().revision;
  const std::string remove_args =
      "{\"itemId\":" + id_arg(item_.id) + ",\"attachmentId\":" + id_arg(removed) + "}";

  const CallAnswer answer = call("remove_item_attachment_cmd", remove_args);
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "null");
  ASSERT_EQ(stored().attachments.size(), 1u);
  EXPECT_EQ(stored().attachments[0].id, kept);
  EXPECT_EQ(stored().revision, revision + 1);
  // One chunk of "kept" remains.
  EXPECT_EQ(count_rows(vault_, "SELECT COUNT(*) FROM vault_attachments;"), 1);

  // Removing what the item does not list still rewrites it.
  ASSERT_TRUE(call("remove_item_attachment_cmd", remove_args).ok);
  // The same call again finds nothing to remove and still raises the revision by one.
  EXPECT_EQ(stored().revision, revision + 2);
  EXPECT_EQ(stored().attachments.size(), 1u);
}

}  // namespace
