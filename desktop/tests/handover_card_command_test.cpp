// The handover command through the dispatcher: which error wins, the PIN rules, the page
// title, cancelling, and the card written whole and owner-only.
#include "handover_card_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "item_fixture.h"
#include "korvala/vault/uuid.h"

namespace fs = std::filesystem;
using namespace korvala;
using namespace korvala::desktop;
using korvala::desktop::testing::CallAnswer;
using korvala::desktop::testing::mode_of;
using korvala::desktop::testing::read_file;

namespace {

class HandoverCommand : public korvala::desktop::testing::ItemCommandTest {
 protected:
  void SetUp() override {
    // The base has to be set up first, because storing the item needs its vault.
    ItemCommandTest::SetUp();
    item_ = store(login_item("Shared login"));
    card_ = data_.path() / "card.html";
  }

  // Only the title is quoted here. The ids and the PIN go into the JSON as they are, so callers
  // pass null or text that already has its quotation marks.
  CallAnswer handover(std::string ids, std::string title, std::string pin,
                      std::optional<fs::path> target) {
    // Assigning replaces the whole list, so an answer left unused by a refused call cannot reach
    // the next one.
    dialogs_->answers = {std::move(target)};
    return call("export_handover_html_dialog", "{\"recipientTitle\":" + quoted(title) +
                                                   ",\"itemIds\":[" + ids +
                                                   "],\"customPin\":" + pin + "}");
  }

  VaultItemSummary item_;
  fs::path card_;
};

TEST_F(HandoverCommand, EachIdIsReadAndFetchedInTurnBeforeTheEmptyListText) {
  // The id is sent in upper case and expected back in lower case, so the error prints the parsed
  // id and does not echo the argument.
  const std::string missing = uuid_to_upper_text(Uuid{1, 2, 3});
  struct Case {
    std::string ids;
    std::string error;
  };
  // The malformed first id wins over the valid one after it, and the unknown second id wins over
  // the malformed third. Reading all ids before fetching any would report the third row's last id
  // instead.
  const Case cases[] = {
      {"", "Select at least one item to handover."},
      {"\"not an id\"," + id_arg(item_.id), std::string(invalid_uuid_text_message)},
      {id_arg(item_.id) + ",\"" + missing + "\",\"not an id\"",
       "Vault item not found (" + uuid_to_lower_text(Uuid{1, 2, 3}) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ids);
    const CallAnswer answer = handover(c.ids, "", "null", card_);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.error);
  }
  // No refusal got as far as asking for a file.
  EXPECT_TRUE(dialogs_->requests.empty());
  ASSERT_TRUE(call("lock_vault_cmd", "{}").ok);
  const CallAnswer locked = handover(id_arg(item_.id), "", "null", card_);
  EXPECT_EQ(locked.text, "Vault is currently locked");
  EXPECT_FALSE(fs::exists(card_));
}

TEST_F(HandoverCommand, PinsAndTitles) {
  struct Case {
    const char* pin_json;
    const char* title;
    std::string expected_pin;  // empty: six random digits
    const char* page_title;
  };
  // A PIN or title of nothing but blanks counts as absent. Other values are trimmed at both ends
  // and keep their inner spaces, and a PIN need not be digits. Titles carry their own JSON
  // escapes, so the "\\t" here arrives as a tab.
  const Case cases[] = {
      {"null", "", "", "Korvala Secure Handover Card"},
      {"\"   \"", "  \\t", "", "Korvala Secure Handover Card"},
      {"\"  open sesame \"", " For <Bob> & \\\"Eve\\\" ", "open sesame",
       "For &lt;Bob&gt; &amp; &quot;Eve&quot;"},
      {"\"LETTERS\"", "x'y", "LETTERS", "x&#39;y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pin_json);
    const CallAnswer answer = handover(id_arg(item_.id), c.title, c.pin_json, card_);
    ASSERT_TRUE(answer.ok) << answer.text;
    const json::Value saved = answer.value();
    EXPECT_EQ(saved.key_at(0), "savedPath");
    EXPECT_EQ(saved.find("savedPath")->as_string(), card_.string());
    const std::string pin(saved.find("unlockPin")->as_string());
    if (c.expected_pin.empty()) {
      ASSERT_EQ(pin.size(), 6u);
      for (char digit : pin) EXPECT_TRUE(digit >= '0' && digit <= '9');
    } else {
      EXPECT_EQ(pin, c.expected_pin);
    }
    const std::string page = read_file(card_);
    EXPECT_NE(page.find(std::string("<title>") + c.page_title + " — Korvala Encrypted Card"),
              std::string::npos);
    // The escaped title also has to appear as the full text of an element, apart from the title
    // tag.
    EXPECT_NE(page.find(std::string(">") + c.page_title + "<"), std::string::npos);
  }
}

TEST_F(HandoverCommand, TheCardIsWrittenOwnerOnlyOverAnEarlierFileAndCancelWritesNothing) {
  const CallAnswer cancelled = handover(id_arg(item_.id), "", "null", std::nullopt);
  ASSERT_TRUE(cancelled.ok) << cancelled.text;
  EXPECT_EQ(cancelled.text, "null");
  EXPECT_FALSE(fs::exists(card_));
  // Refers into the list of requests, so it is read before the next handover adds to that list.
  const FileDialogRequest& request = dialogs_->requests.back();
  EXPECT_TRUE(dialogs_->modal.back());
  EXPECT_EQ(request.mode, FileDialogRequest::Mode::Save);
  EXPECT_EQ(request.filter_name, "Encrypted Offline HTML Card");
  EXPECT_EQ(request.filter_extensions, std::vector<std::string>{"html"});
  EXPECT_EQ(request.default_file_name, "Korvala-Handover-Card.html");

  // The temporary stream closes at the end of this statement, so the old text is in the file
  // before its mode is changed.
  std::ofstream(card_) << "an earlier card";
  ::chmod(card_.c_str(), 0644);
  // With a umask of 0 the system strips no permission bits, so the 0600 below has to come from the
  // command. The earlier file was 0644, so its mode must not carry over either. The mask belongs
  // to the whole process and is put back right after the call.
  const mode_t previous = ::umask(0);
  const CallAnswer written = handover(id_arg(item_.id), "", "\"1234\"", card_);
  ::umask(previous);
  ASSERT_TRUE(written.ok) << written.text;
  EXPECT_EQ(mode_of(card_), 0600u);
  const std::string page = read_file(card_);
  EXPECT_NE(page.find("const PAYLOAD"), std::string::npos);
  EXPECT_EQ(page.find("Shared login"), std::string::npos);  // sealed, not in the clear
}

}  // namespace
