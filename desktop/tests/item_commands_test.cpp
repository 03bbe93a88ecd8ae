// The item commands through the dispatcher with JSON text: argument errors, id forms, the
// locked vault, the detail answer and its second check, save, trash, restore and delete.
#include "item_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "item_fixture.h"
#include "korvala/tools/totp.h"
#include "korvala/vault/item_store.h"
#include "korvala/vault/uuid.h"

namespace fs = std::filesystem;
using namespace korvala;
using namespace korvala::desktop;
using korvala::desktop::testing::CallAnswer;
using korvala::desktop::testing::count_rows;
using korvala::platform::testing::Gesture;

namespace {

// The locked test compares whole answers with this text, so every command has to give exactly this
// wording with nothing added to it.
const std::string kLocked = "Vault is currently locked";
// RFC 6238's SHA-1 key, "12345678901234567890", in Base32.
const std::string kCountRecords = "SELECT COUNT(*) FROM vault_records;";
// Stored in the login and also handed to totp_now, so the expected code is computed from the same
// key instead of being fixed in the test.
const std::string kRfcTotpKey = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// Keeps the order in which the object holds its keys, so comparing the result with a list checks
// the order as well as the names.
std::vector<std::string> keys_of(const json::Value& object) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < object.size(); ++i) keys.emplace_back(object.key_at(i));
  return keys;
}

// Adds helpers to the shared fixture. Commands go through call as JSON text, while store and
// stored_summary work beside the dispatcher, so set-up and checks don't lean on the command being
// tested.
class ItemCommands : public korvala::desktop::testing::ItemCommandTest {
 protected:
  // A login with a URL, a TOTP key and a fair password.
  VaultItemSummary store_web_login(bool step_up = false) {
    FullVaultItem item = login_item("Example");
    // Upper-case letters, a subdomain and a path are all there on purpose: the opened item's
    // domainHost must come out as "example.com", with all three gone.
    item.summary.primaryURL = "https://Accounts.Example.COM/path";
    item.summary.requiresStepUpAuth = step_up;
    // Holds "password" in mixed case between other characters, which gives the
    // "common_pattern:password" warning. The odd spelling also makes it easy to search for in a
    // refusal text.
    item.secret.password = SecretText("xPassWord1y");
    item.secret.totpSecret = SecretText(kRfcTotpKey);
    return store(std::move(item));
  }
  // id_arg supplies the id as a complete JSON value, so no quotes are added here; verifyStepUp
  // goes in as a bare JSON boolean.
  CallAnswer open(const Uuid& id, bool verify_step_up) {
    return call("get_full_vault_item", "{\"itemId\":" + id_arg(id) + ",\"verifyStepUp\":" +
                                           (verify_step_up ? "true" : "false") + "}");
  }
  // Reads straight from the engine. If the item is gone the expectation fails, but a default
  // summary is returned, so the calling test goes on without reading an empty result.
  VaultItemSummary stored_summary(const Uuid& id) {
    auto item = get_item_with_secret(*engine(), id);
    EXPECT_TRUE(item.has_value());
    return item ? item->summary : VaultItemSummary();
  }
};

TEST_F(ItemCommands, RefusedArgumentsOfTheNineRowsStampNothingAndTouchNothing) {
  // A real stored item gives the cases a valid id, so a refusal can come only from the arguments
  // and not from an unknown item.
  const VaultItemSummary item = store_web_login();
  const std::string id = id_arg(item.id);
  const std::string summary = vault_item_summary_json(item);
  const std::string secret = "{\"password\":\"p\",\"details\":{\"secureNote\":{}}}";
  struct Case {
    const char* command;
    std::string args;
    std::string error_start;
  };
  // An absent key gives the "missing required key" form, a value of the wrong type the "invalid
  // args" form. An array such as [id] has no keys, so itemId counts as missing there. A secret
  // without details is refused as invalid, not as missing.
  const Case cases[] = {
      {"get_full_vault_item", "{}", "command get_full_vault_item missing required key itemId"},
      {"get_full_vault_item", "{\"itemId\":" + id + "}",
       "command get_full_vault_item missing required key verifyStepUp"},
      {"get_full_vault_item", "{\"itemId\":" + id + ",\"verifyStepUp\":\"yes\"}",
       "invalid args `verifyStepUp` for command `get_full_vault_item`: "},
      {"save_vault_item_cmd", "{\"secret\":" + secret + "}",
       "command save_vault_item_cmd missing required key summary"},
      // The summary is read first: both wrong names the summary.
      {"save_vault_item_cmd", "{\"summary\":{\"id\":5},\"secret\":7}",
       "invalid args `summary` for command `save_vault_item_cmd`: "},
      {"save_vault_item_cmd", "{\"summary\":" + summary + ",\"secret\":{\"password\":\"p\"}}",
       "invalid args `secret` for command `save_vault_item_cmd`: "},
      {"trash_vault_item_cmd", "{}", "command trash_vault_item_cmd missing required key itemId"},
      {"restore_vault_item_cmd", "{\"itemId\":7}",
       "invalid args `itemId` for command `restore_vault_item_cmd`: "},
      {"delete_vault_item_permanently_cmd", "[" + id + "]",
       "command delete_vault_item_permanently_cmd missing required key itemId"},
      {"add_item_attachment_dialog", "{\"itemId\":null}",
       "invalid args `itemId` for command `add_item_attachment_dialog`: "},
      {"save_item_attachment_dialog", "{\"itemId\":" + id + ",\"attachmentId\":" + id + "}",
       "command save_item_attachment_dialog missing required key suggestedName"},
      {"remove_item_attachment_cmd", "{\"itemId\":" + id + "}",
       "command remove_item_attachment_cmd missing required key attachmentId"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // Reset for each case, so a stamp left by the set-up or by an earlier case can't be taken for
    // one made by this call.
    state_->last_activity = 0;
    const CallAnswer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    // Only the start is compared, because the "invalid args" texts go on with the reader's own
    // detail. An answer shorter than the expected start simply fails the comparison, since substr
    // stops at the end of the text.
    EXPECT_EQ(answer.text.substr(0, c.error_start.size()), c.error_start) << answer.text;
    EXPECT_EQ(state_->last_activity.load(), 0u);
  }
  EXPECT_TRUE(dialogs_->requests.empty());
  // Comparing the whole summary also covers the revision and the trash flag, so a refused trash or
  // save that still wrote something would show here.
  EXPECT_EQ(stored_summary(item.id), item);
}

TEST_F(ItemCommands, EveryIdFormNamesTheItemAndOtherTextsGetTheReadersMessage) {
  const VaultItemSummary item = store_web_login();
  const std::string lower = uuid_to_lower_text(item.id);
  std::string bare;
  // Dropping the four hyphens turns the 36-character text into 32 plain hex digits.
  for (char c : lower)
    if (c != '-') bare.push_back(c);
  for (const std::string& form :
       {uuid_to_upper_text(item.id), lower, bare, "{" + lower + "}", "urn:uuid:" + lower}) {
    SCOPED_TRACE(form);
    const CallAnswer answer =
        call("get_full_vault_item", "{\"itemId\":\"" + form + "\",\"verifyStepUp\":false}");
    ASSERT_TRUE(answer.ok) << answer.text;
    // Whichever form was sent, the answer writes the id in upper case, so the text that came in is
    // not echoed back.
    EXPECT_EQ(answer.value().find("summary")->find("id")->as_string(), uuid_to_upper_text(item.id));
  }
  // The last one has matching braces and hyphens, but its final group has 11 digits instead of 12.
  for (const char* bad : {"", "not-an-id", "{0b9c8f5e-1111-4222-8333-44445555666}"}) {
    SCOPED_TRACE(bad);
    state_->last_activity = 0;
    // These ids are proper JSON strings, so they pass the argument reading and fail only when
    // parsed as an id. That is why the stamp is set here, while a number as itemId in the test
    // above leaves it at 0.
    for (const char* command :
         {"get_full_vault_item", "trash_vault_item_cmd", "delete_vault_item_permanently_cmd",
          "add_item_attachment_dialog"}) {
      const CallAnswer answer =
          call(command, "{\"itemId\":\"" + std::string(bad) + "\",\"verifyStepUp\":true}");
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.text, invalid_uuid_text_message) << command;
    }
    // Refused after the stamp, before the vault or a dialog.
    EXPECT_NE(state_->last_activity.load(), 0u);
  }
  EXPECT_TRUE(dialogs_->requests.empty());
}

TEST_F(ItemCommands, EveryCommandAnswersTheLockedTextWhenTheVaultIsLocked) {
  const VaultItemSummary item = store_web_login();
  const std::string id = id_arg(item.id);
  const fs::path file = data_.path() / "note.txt";
  // The temporary stream closes at the end of this statement, so the content is written out before
  // the attachment command reads the file.
  std::ofstream(file) << "content";
  // Comes after the item is stored, so its id and summary are real and the lock is the only thing
  // left to refuse the calls.
  lock_vault_session(app_, *state_);
  dialogs_->answers = {file};
  const std::pair<const char*, std::string> calls[] = {
      {"get_full_vault_item", "{\"itemId\":" + id + ",\"verifyStepUp\":true}"},
      {"save_vault_item_cmd",
       "{\"summary\":" + vault_item_summary_json(item) +
           ",\"secret\":{\"password\":\"p\",\"details\":{\"secureNote\":{}}}}"},
      {"trash_vault_item_cmd", "{\"itemId\":" + id + "}"},
      {"restore_vault_item_cmd", "{\"itemId\":" + id + "}"},
      {"delete_vault_item_permanently_cmd", "{\"itemId\":" + id + "}"},
      // Shows the dialog and reads the file first; only the vault refuses.
      {"add_item_attachment_dialog", "{\"itemId\":" + id + "}"},
      {"save_item_attachment_dialog",
       "{\"itemId\":" + id + ",\"attachmentId\":" + id + ",\"suggestedName\":\"a.txt\"}"},
      {"remove_item_attachment_cmd", "{\"itemId\":" + id + ",\"attachmentId\":" + id + "}"},
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    const CallAnswer answer = call(command, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, kLocked);
  }
  // The one request belongs to add_item_attachment_dialog. save_item_attachment_dialog must be
  // refused before it asks for a place to save.
  EXPECT_EQ(dialogs_->requests.size(), 1u);
}

TEST_F(ItemCommands, OpenedItemCarriesSixKeysCodeActionReportAndRating) {
  const VaultItemSummary hub = store_web_login();
  FullVaultItem dependant = login_item("Shop");
  // The link sits on the shop and points at the hub, so the hub's report has to be found through
  // other items' links, not its own.
  dependant.summary.links.push_back(AccountDependencyLink{new_uuid_v4().value(), hub.id,
                                                          DependencyRelation::RegisteredEmail, ""});
  const VaultItemSummary shop = store(std::move(dependant));

  // The code can change while the call runs, so the time is taken on both sides and either code is
  // accepted. With a period of 30, a call that starts at second 59 and ends at 60 spans two codes.
  const std::uint64_t before = now_unix_secs();
  const CallAnswer answer = open(hub.id, true);
  const std::uint64_t after = now_unix_secs();
  ASSERT_TRUE(answer.ok) << answer.text;
  const json::Value detail = answer.value();
  EXPECT_EQ(keys_of(detail), (std::vector<std::string>{"summary", "secret", "totp", "smartLogin",
                                                       "dependencyReport", "passwordStrength"}));
  EXPECT_EQ(detail.find("secret")->find("password")->as_string(), "xPassWord1y");

  const std::string code(detail.find("totp")->find("code")->as_string());
  EXPECT_TRUE(code == totp_now(kRfcTotpKey, before)->code.view() ||
              code == totp_now(kRfcTotpKey, after)->code.view())
      << code;
  // Compares the number as written, so "30.0" would fail.
  EXPECT_EQ(detail.find("totp")->find("period")->as_number_text(), "30");

  const json::Value& action = *detail.find("smartLogin");
  EXPECT_EQ(action.find("kind")->as_string(), "webLogin");
  EXPECT_EQ(action.find("domainHost")->as_string(), "example.com");

  const json::Value& impacted = *detail.find("dependencyReport")->find("impactedItems");
  ASSERT_EQ(impacted.size(), 1u);
  // The two ids are written differently: the item's own id in upper case, parentItemId in lower
  // case. Code that matches one against the other has to allow for that.
  EXPECT_EQ(impacted.at(0).find("item")->find("id")->as_string(), uuid_to_upper_text(shop.id));
  EXPECT_EQ(impacted.at(0).find("parentItemId")->as_string(), uuid_to_lower_text(hub.id));

  const json::Value& rating = *detail.find("passwordStrength");
  EXPECT_EQ(rating.find("tier")->as_string(), "fair");
  EXPECT_EQ(rating.find("warnings")->at(0).as_string(), "common_pattern:password");
}

TEST_F(ItemCommands, AbsentPartsAreNullAndTheRatingIsAlwaysThere) {
  FullVaultItem note;
  note.summary = new_vault_item_summary(ItemCategory::SecureNote, "Note");
  note.summary.isTrashed = true;
  note.secret.details = DetailsUnitMarker{};
  // The spaces and the "!" are outside the Base32 alphabet. A key that can't be decoded must leave
  // totp null and not fail the whole command.
  note.secret.totpSecret = SecretText("not base32 !");
  const VaultItemSummary stored = store(std::move(note));

  const CallAnswer answer = open(stored.id, false);
  ASSERT_TRUE(answer.ok) << answer.text;
  const json::Value detail = answer.value();
  // The null parts are still present as keys, so a reader of the answer finds all six in either
  // case.
  EXPECT_TRUE(detail.find("totp")->is_null());
  EXPECT_TRUE(detail.find("smartLogin")->is_null());
  EXPECT_TRUE(detail.find("dependencyReport")->is_null());  // trashed
  // The note has no password at all, yet it is rated like any other item and gets a warning.
  EXPECT_EQ(detail.find("passwordStrength")->find("warnings")->at(0).as_string(), "Empty password");

  const Uuid missing = new_uuid_v4().value();
  EXPECT_EQ(open(missing, false).text,
            "Vault item not found (" + uuid_to_lower_text(missing) + ")");
}

TEST_F(ItemCommands, SecondCheckIsAskedOnlyWhenThePageAsksTheItemNeedsItAndATokenExists) {
  const VaultItemSummary guarded = store_web_login(/*step_up=*/true);
  const VaultItemSummary plain = store_web_login(/*step_up=*/false);
  auto& credentials = hello_.credentials();

  // No token yet: answered in full, no gesture.
  EXPECT_TRUE(open(guarded.id, true).ok);
  EXPECT_EQ(credentials.gestures_asked(), 0);

  ASSERT_TRUE(toggle_windows_hello_cmd(*state_, true).value());
  // Enrolment may ask for gestures of its own, so the later counts are measured from here and not
  // from zero.
  const int after_enrolment = credentials.gestures_asked();

  credentials.queue_gestures({Gesture::Approve});
  const CallAnswer approved = open(guarded.id, true);
  ASSERT_TRUE(approved.ok) << approved.text;
  EXPECT_EQ(approved.value().find("secret")->find("password")->as_string(), "xPassWord1y");
  EXPECT_EQ(credentials.gestures_asked(), after_enrolment + 1);

  credentials.queue_gestures({Gesture::Cancel});
  const CallAnswer cancelled = open(guarded.id, true);
  EXPECT_FALSE(cancelled.ok);
  // A refused check must not let the password slip out through the error text.
  EXPECT_EQ(cancelled.text.find("xPassWord1y"), std::string::npos);
  EXPECT_NE(cancelled.text.find("cancelled"), std::string::npos) << cancelled.text;
  EXPECT_EQ(credentials.gestures_asked(), after_enrolment + 2);

  // The page's reloads and the code ticker, and items that need no check: no gesture.
  credentials.queue_gestures({Gesture::Cancel});
  // Each call switches off one condition: first the page's request, then the item's need. The
  // queued Cancel would turn a wrongly asked gesture into a failed answer, so a mistake shows in
  // ok as well as in the count.
  EXPECT_TRUE(open(guarded.id, false).ok);
  EXPECT_TRUE(open(plain.id, true).ok);
  EXPECT_EQ(credentials.gestures_asked(), after_enrolment + 2);
  // The vault stays open throughout.
  EXPECT_TRUE(is_vault_unlocked(*engine()));
}

TEST_F(ItemCommands, SaveDerivesTheTitleAndAnswersWhatTheEngineStored) {
  // Only built here, not stored, so the first save below is what creates the item in the vault.
  FullVaultItem item = login_item("New login");
  item.summary.primaryURL = "https://Accounts.Example.COM/path";
  // A new item keeps the revision it arrives with, so 7 is expected back. updatedAt is different:
  // the 5 sent here must be replaced.
  item.summary.revision = 7;
  item.summary.updatedAt = 5;
  item.secret.password = SecretText("xPassWord1y");
  const std::string args =
      "{\"summary\":" + vault_item_summary_json(item.summary) +
      ",\"secret\":" + std::string(vault_item_secret_json(item.secret).view()) + "}";
  state_->last_activity = 0;
  const CallAnswer answer = call("save_vault_item_cmd", args);
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_NE(state_->last_activity.load(), 0u);
  const json::Value saved = answer.value();
  // The title takes the full host in lower case, subdomain included, unlike domainHost in the
  // opened item, which is cut to "example.com".
  EXPECT_EQ(saved.find("title")->as_string(), "accounts.example.com");
  EXPECT_EQ(saved.find("revision")->as_number_text(), "7");
  EXPECT_NE(saved.find("updatedAt")->as_number_text(), "5");
  EXPECT_EQ(stored_summary(item.summary.id).title, "accounts.example.com");

  // Saved again with a changed password: the engine counts on and keeps the old one.
  item.secret.password = SecretText("another password");
  // Sends the first answer back as the summary, so this also proves that a saved summary can be
  // read in again. It carries revision 7, which this save raises to 8.
  const CallAnswer again = call("save_vault_item_cmd",
                                "{\"summary\":" + answer.text + ",\"secret\":" +
                                    std::string(vault_item_secret_json(item.secret).view()) + "}");
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(again.value().find("revision")->as_number_text(), "8");
  auto secret = get_item_secret(*engine(), item.summary.id);
  ASSERT_TRUE(secret.has_value());
  // One entry after two saves: creating the item adds no history, only the changed password does.
  // The size is asserted first because the next line reads element 0.
  ASSERT_EQ(secret->passwordHistory.size(), 1u);
  EXPECT_EQ(secret->passwordHistory[0].previousPassword, "xPassWord1y");
}

TEST_F(ItemCommands, TrashRestoreAndDeleteKeepOthersLinks) {
  const VaultItemSummary hub = store_web_login();
  FullVaultItem dependant = login_item("Shop");
  dependant.summary.links.push_back(AccountDependencyLink{new_uuid_v4().value(), hub.id,
                                                          DependencyRelation::RegisteredEmail, ""});
  const VaultItemSummary shop = store(std::move(dependant));
  const std::string id = "{\"itemId\":" + id_arg(hub.id) + "}";

  // Trashing twice saves twice.
  for (std::int64_t revision : {2, 3}) {
    const CallAnswer trashed = call("trash_vault_item_cmd", id);
    ASSERT_TRUE(trashed.ok) << trashed.text;
    EXPECT_EQ(trashed.text, "null");
    EXPECT_TRUE(stored_summary(hub.id).isTrashed);
    EXPECT_EQ(stored_summary(hub.id).revision, revision);
  }
  EXPECT_TRUE(open(hub.id, false).value().find("dependencyReport")->is_null());

  ASSERT_TRUE(call("restore_vault_item_cmd", id).ok);
  const VaultItemSummary restored = stored_summary(hub.id);
  EXPECT_FALSE(restored.isTrashed);
  EXPECT_EQ(restored.revision, 4);
  // Trashing and restoring save the item three times with the same password, and none of these may
  // add to the password history.
  EXPECT_EQ(get_item_secret(*engine(), hub.id)->passwordHistory.size(), 0u);
  // The report returns after the restore without any change to the shop, so the shop's link was
  // left alone while the hub was in the trash.
  EXPECT_FALSE(open(hub.id, false).value().find("dependencyReport")->is_null());

  const std::int64_t records_before = count_rows(vault_, kCountRecords);
  const CallAnswer deleted = call("delete_vault_item_permanently_cmd", id);
  ASSERT_TRUE(deleted.ok) << deleted.text;
  EXPECT_EQ(deleted.text, "null");
  const std::string not_found = "Vault item not found (" + uuid_to_lower_text(hub.id) + ")";
  EXPECT_EQ(open(hub.id, false).text, not_found);
  // Deleting a second time is an error, not a quiet success, and trashing a deleted item doesn't
  // bring it back.
  EXPECT_EQ(call("delete_vault_item_permanently_cmd", id).text, not_found);
  EXPECT_EQ(call("trash_vault_item_cmd", id).text, not_found);
  // The shop keeps its link although the hub it names is gone, so code that follows links must
  // expect targets that no longer exist.
  EXPECT_EQ(stored_summary(shop.id).links, shop.links);
  // Exactly one row goes, the hub's own. The refused second delete and trash come before this
  // count, so they may not change the rows either.
  EXPECT_EQ(records_before - count_rows(vault_, kCountRecords), 1);
}

}  // namespace
