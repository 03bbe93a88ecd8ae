// The smart import over a real vault: duplicates, merges, inserts, links, batches and
// failures.
#include "korvala/smart_import/smart_import.h"

#include <algorithm>
#include <map>
#include <string>

#include "korvala/tools/backup_export.h"
#include "korvala/vault/item_store.h"
#include "vault_test_support.h"

namespace korvala {
namespace {

using testing::RawVaultFile;

// Feeds small CSV texts, and one backup JSON, through smart_import_into_vault into a vault opened
// by the base fixture, then reads the stored items back to compare them with the report. The tests
// share engine_, which has to be set before import, save_login, full or all_items can run.
// save_login puts items in the vault without the import, so that later rows have something to
// meet. The import helper is for runs that must succeed; tests that expect an error call
// smart_import_into_vault themselves and look at the returned error.
class SmartImport : public testing::VaultTest {
 protected:
  // The base class is set up first because create() comes from it. A fatal assertion here makes
  // GoogleTest skip the test body, so no test goes on with an empty handle.
  void SetUp() override {
    VaultTest::SetUp();
    engine_ = create();
    ASSERT_TRUE(engine_);
  }
  // Undone in the reverse order of SetUp: the engine goes before the base class takes down what it
  // was created from.
  void TearDown() override {
    engine_.reset();
    VaultTest::TearDown();
  }

  // A failed import records the error text as a test failure and returns a report of zeros, so the
  // caller's own checks can still run without reading an empty result. The batch size is a
  // parameter so that a test can force a write after each single row.
  SmartImportReport import(std::string_view text, std::size_t batch = smart_import_batch_size) {
    auto report = smart_import_into_vault(text_bytes(text), *engine_, false, batch);
    EXPECT_TRUE(report.has_value()) << (report ? "" : vault_error_to_string(report.error()));
    return report ? *report : SmartImportReport{};
  }
  // Saves straight through save_vault_item and returns the stored summary, whose id the tests
  // later use to see what an import did to that item. Notes stay empty unless given, which matters
  // because an import fills empty notes but leaves existing ones alone.
  VaultItemSummary save_login(std::string title, std::string url, std::string_view user,
                              std::string_view password, std::string_view notes = "") {
    auto item = testing::make_item(std::move(title), password);
    item.summary.primaryURL = std::move(url);
    item.secret.details = LoginDetails{SecretText(user), {}};
    item.secret.notes = SecretText(notes);
    auto saved = save_vault_item(*engine_, item.summary, item.secret);
    EXPECT_TRUE(saved.has_value());
    return *saved;
  }
  // Reads the item from the vault again, so checks see the stored state and not a copy taken
  // before the import. The id must belong to a stored item, since the result is dereferenced
  // directly.
  FullVaultItem full(const Uuid& id) { return *get_item_with_secret(*engine_, id); }
  // Trashed items are included (the true argument), so size checks count them too.
  std::vector<FullVaultItem> all_items() {
    return collect_full_items(*list_summaries(*engine_, true), *engine_);
  }

  VaultEngineHandle engine_;
};

// Puts the six counters into one string, so a mismatch shows them all together. The category
// breakdown and the shredded flag are not part of it and need checks of their own.
std::string counts(const SmartImportReport& r) {
  return "total " + std::to_string(r.totalProcessed) + " new " +
         std::to_string(r.insertedNewCount) + " upd " + std::to_string(r.updatedExistingCount) +
         " skip " + std::to_string(r.skippedDuplicateCount) + " link " +
         std::to_string(r.autoLinkedDependenciesCount) + " stepup " +
         std::to_string(r.stepUpProtectedCount);
}

TEST_F(SmartImport, SecondRunOfOneFileSkipsEverything) {
  // The MySQL row has no URL, so its other columns alone must lead to the Database category; the
  // other two rows end up as logins.
  const std::string csv =
      "name,url,username,password\n"
      "Shop,https://shop.example/login,ann,p1\n"
      "Prod MySQL,,root,p2\n"
      "Bank,https://bank.example,bo,p3\n";
  const auto first = import(csv);
  EXPECT_EQ(counts(first), "total 3 new 3 upd 0 skip 0 link 0 stepup 1");
  // Entries are read by position, so their order is part of the expectation: Login with 2 rows,
  // then Database. The size is asserted first because the lines below index into the vector.
  ASSERT_EQ(first.categoryBreakdown.size(), 2u);
  EXPECT_EQ(first.categoryBreakdown[0].category, ItemCategory::Login);
  EXPECT_EQ(first.categoryBreakdown[0].count, 2u);
  EXPECT_EQ(first.categoryBreakdown[1].category, ItemCategory::Database);

  const auto second = import(csv);
  // Skipped rows count nowhere else: the step-up counter, 1 in the first run, is 0 here, and the
  // breakdown stays empty.
  EXPECT_EQ(counts(second), "total 3 new 0 upd 0 skip 3 link 0 stepup 0");
  EXPECT_TRUE(second.categoryBreakdown.empty());
  // The full text is compared, which pins the key order and shows that an empty breakdown is
  // written as [] and not left out.
  EXPECT_EQ(serialize_smart_import_report(second),
            "{\"totalProcessed\":3,\"insertedNewCount\":0,\"updatedExistingCount\":0,"
            "\"skippedDuplicateCount\":3,\"autoLinkedDependenciesCount\":0,"
            "\"stepUpProtectedCount\":0,\"categoryBreakdown\":[],\"sourceFileShredded\":false}");
  EXPECT_EQ(list_summaries(*engine_, true)->size(), 3u);
}

TEST_F(SmartImport, MergesIntoTheSameAccount) {
  const auto shop = save_login("Shop", "https://www.shop.example/", "Ann", "old-pw");
  const auto noted = save_login("Forum", "https://forum.example", "ann", "f-pw", "vault note");
  const auto db = save_login("Y", "http://db.example:5432", "pg", "db-pw");
  const auto other = save_login("Mail", "https://mail.example", "first", "m-pw");

  const auto report = import(
      "name,url,username,password,note\n"
      // New password and notes for an account with empty notes.
      "Shop,https://shop.example/login,ann ,new-pw,from file\n"
      // Vault notes are never overwritten, and an equal password changes nothing.
      "Forum,https://forum.example,ann,f-pw,file note\n"
      // Classified as a database: the login becomes one.
      "Y,http://db.example:5432,pg,db-pw,\n"
      // Same title, another user: a new item.
      "Mail,https://mail.example,second,m-pw,\n"
      // One account twice in the file: inserted, then updated.
      "New,https://new.example,neo,n1,\n"
      "New,https://new.example,neo,n2,\n");
  // The six rows split as follows: the second Mail user and the first New row are inserted (2),
  // Shop, Y and the second New row are updates (3), and Forum is skipped (1) because its password
  // is equal and its note has no empty place to go.
  EXPECT_EQ(counts(report), "total 6 new 2 upd 3 skip 1 link 0 stepup 0");

  const auto shop_now = full(shop.id);
  EXPECT_EQ(shop_now.secret.password, SecretText("new-pw"));
  EXPECT_EQ(shop_now.secret.notes, SecretText("from file"));
  // Replacing a password moves the old one into the history, so a wrong merge would not lose it;
  // exactly one entry shows that the merge wrote one change.
  ASSERT_EQ(shop_now.secret.passwordHistory.size(), 1u);
  EXPECT_EQ(shop_now.secret.passwordHistory[0].previousPassword, SecretText("old-pw"));
  EXPECT_EQ(full(noted.id).secret.notes, SecretText("vault note"));
  const auto db_now = full(db.id);
  EXPECT_EQ(db_now.summary.category, ItemCategory::Database);
  ASSERT_TRUE(std::holds_alternative<DatabaseDetails>(db_now.secret.details));
  // The port agrees with the ":5432" in the URL, so the change of category also has to fill in the
  // details of the new kind.
  EXPECT_EQ(std::get<DatabaseDetails>(db_now.secret.details).port, 5432);
  EXPECT_EQ(full(other.id).secret.password, SecretText("m-pw"));

  const auto items = all_items();
  // Four items saved beforehand plus the two inserted ones.
  EXPECT_EQ(items.size(), 6u);
  const auto renewed = std::find_if(items.begin(), items.end(), [](const FullVaultItem& item) {
    return item.summary.primaryURL == "https://new.example";
  });
  ASSERT_NE(renewed, items.end());
  EXPECT_EQ(renewed->secret.password, SecretText("n2"));
  // With n1 in the history, the second row is seen to have updated the item made by the first; an
  // insert with the final password n2 alone would leave the history empty.
  ASSERT_EQ(renewed->secret.passwordHistory.size(), 1u);
  EXPECT_EQ(renewed->secret.passwordHistory[0].previousPassword, SecretText("n1"));
}

TEST_F(SmartImport, TwoRoutersWithOneUserStayTwoItems) {
  // Title and user are equal and only the address differs. If the two rows were taken for one
  // account, a2 would replace a1 and the password of one router would be left only in the history.
  const auto report = import(
      "name,url,username,password\n"
      "Router,http://192.168.0.1/,admin,a1\n"
      "Router,http://10.0.0.1/,admin,a2\n");
  EXPECT_EQ(report.insertedNewCount, 2u);
  EXPECT_EQ(list_summaries(*engine_, false)->size(), 2u);
}

TEST_F(SmartImport, LinksAccountsToTheirMailAccountOnce) {
  const auto gmail = save_login("My Gmail", "https://accounts.google.com", "ann@gmail.com", "g");
  const auto report = import(
      "name,url,username,password\n"
      "Shop,https://shop.example,Ann@Gmail.com,s1\n"
      "Other,https://other.example,bo@gmail.com,o1\n");
  EXPECT_EQ(report.autoLinkedDependenciesCount, 1u);
  const auto items = all_items();
  const auto shop = std::find_if(items.begin(), items.end(), [](const FullVaultItem& item) {
    return item.summary.title == "Shop";
  });
  ASSERT_NE(shop, items.end());
  ASSERT_EQ(shop->summary.links.size(), 1u);
  EXPECT_EQ(shop->summary.links[0].targetItemID, gmail.id);
  EXPECT_EQ(shop->summary.links[0].relation, DependencyRelation::RegisteredEmail);
  EXPECT_EQ(shop->summary.links[0].note, "Auto-linked");
  // The link goes one way, from the account to the mail account it is registered with; the target
  // gets no link back.
  EXPECT_TRUE(full(gmail.id).summary.links.empty());

  // Updated again: touched, but already linked.
  const auto again =
      import("name,url,username,password\nShop,https://shop.example,ann@gmail.com,s2\n");
  // The new password s2 is what makes this row an update and not a skip.
  EXPECT_EQ(again.updatedExistingCount, 1u);
  EXPECT_EQ(again.autoLinkedDependenciesCount, 0u);
  EXPECT_EQ(full(shop->summary.id).summary.links.size(), 1u);
}

TEST_F(SmartImport, BackupItemOnAChangedItemsIdComesInBesideIt) {
  // One backup item will carry the id of a live item and the other the id of a trashed one, so
  // both states are tested against an id that is already taken.
  const auto kept = save_login("Kept", "https://kept.example", "k", "kept-now");
  auto trashed_item = testing::make_item("Binned", "bin-pw");
  trashed_item.summary.isTrashed = true;
  const auto trashed = *save_vault_item(*engine_, trashed_item.summary, trashed_item.secret);

  // An older backup: same ids, other accounts.
  std::vector<FullVaultItem> backup;
  for (const auto& [id, title] :
       {std::pair{kept.id, "Kept before"}, {trashed.id, "Binned before"}}) {
    auto item = testing::make_item(title, "older");
    item.summary.id = id;
    // The other user name makes this a different account from the stored one. An equal id alone
    // must not lead to a merge, which would overwrite newer data with older.
    item.secret.details = LoginDetails{SecretText("someone-else"), {}};
    backup.push_back(FullVaultItem{item.summary, item.secret});
  }
  const auto report = import(backup_json_text(backup).view());
  EXPECT_EQ(report.insertedNewCount, 2u);

  // The stored items keep their passwords and titles; the backup versions have to be found beside
  // them under other ids.
  EXPECT_EQ(full(kept.id).secret.password, SecretText("kept-now"));
  EXPECT_EQ(full(kept.id).summary.title, "Kept");
  EXPECT_EQ(full(trashed.id).summary.title, "Binned");
  const auto items = all_items();
  // Two stored items and two imported ones; the trashed item counts because all_items lists the
  // trash.
  EXPECT_EQ(items.size(), 4u);
  for (const char* title : {"Kept before", "Binned before"}) {
    EXPECT_EQ(std::count_if(items.begin(), items.end(),
                            [&](const FullVaultItem& item) { return item.summary.title == title; }),
              1);
  }
}

// The vault's items without ids and times, for comparing two runs.
std::multiset<std::string> canonical(const std::vector<FullVaultItem>& items) {
  // Ids differ between two runs, so a link is written as the title of its target. The map is
  // filled in a loop of its own first, because an item may link to one that comes later in the
  // list.
  std::map<Uuid, std::string> titles;
  for (const auto& item : items) titles[item.summary.id] = item.summary.title;
  // A multiset makes the order of the items irrelevant but keeps repeats, so two equal items are
  // not mistaken for one.
  std::multiset<std::string> out;
  for (const auto& item : items) {
    // The revision is part of the line, so two runs that reach the same values through a different
    // number of saves still compare as unequal.
    std::string line = std::string(item_category_name(item.summary.category)) + "|" +
                       item.summary.title + "|" + std::string(item.secret.password.view()) + "|" +
                       std::to_string(item.summary.revision) + "|" +
                       std::string(item.secret.notes.view());
    for (const auto& entry : item.secret.passwordHistory) {
      line += "|h:" + std::string(entry.previousPassword.view());
    }
    for (const auto& link : item.summary.links) line += "|l:" + titles[link.targetItemID];
    out.insert(line);
  }
  return out;
}

TEST_F(SmartImport, BatchOfOneGivesTheSameVaultAsTheDefault) {
  // A comes three times with changing passwords, B twice unchanged and Prod MySQL twice with a new
  // password. With a batch of one, a repeat meets an item that an earlier batch has already
  // written; in a larger batch it can meet one still waiting in the same batch.
  const std::string csv =
      "name,url,username,password,note\n"
      "Gmail,https://mail.google.com,me@gmail.com,g1,\n"
      "A,https://a.example,me@gmail.com,a1,\n"
      "A,https://a.example,me@gmail.com,a2,n\n"
      "A,https://a.example,me@gmail.com,a3,\n"
      "B,https://b.example,me@gmail.com,b1,\n"
      "B,https://b.example,me@gmail.com,b1,\n"
      "Prod MySQL,,root,r1,\n"
      "Prod MySQL,,root,r2,\n";
  const auto one_report = import(csv, 1);
  const auto one = canonical(all_items());

  lock_vault(*engine_);
  // create() has to run after path_ is changed, so that the second run starts from an empty vault
  // in another file. The first vault's contents were already reduced to text in one, which is all
  // that is needed of it from here on.
  path_ = folder_ / "second.krvault";
  engine_ = create();
  const auto default_report = import(csv);
  EXPECT_EQ(counts(default_report), counts(one_report));
  EXPECT_EQ(canonical(all_items()), one);
  // A and B each link to the Gmail account once, although A appears in three rows and B in two.
  EXPECT_EQ(one_report.autoLinkedDependenciesCount, 2u);
}

TEST_F(SmartImport, FailedWriteKeepsEarlierBatchesAndReportsTheError) {
  // Opens the same file beside the engine, to plant a failure inside SQLite and to count stored
  // rows without going through the engine.
  RawVaultFile raw(path_);
  const auto rows = raw.count("SELECT COUNT(*) FROM vault_records;");
  // The trigger looks at the count before the insert, so rows + 3 lets three new records in and
  // refuses the fourth. With batches of two, S0 and S1 are committed, S2 goes in, and S3 fails and
  // takes S2 back out with it.
  raw.exec(
      "CREATE TRIGGER refuse_fourth BEFORE INSERT ON vault_records WHEN (SELECT COUNT(*) "
      "FROM vault_records) >= " +
      std::to_string(rows + 3) + " BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
  std::string csv = "name,url,username,password\n";
  for (int i = 0; i < 5; ++i) {
    csv += "S" + std::to_string(i) + ",https://s" + std::to_string(i) + ".example,u,p\n";
  }
  const auto failed = smart_import_into_vault(text_bytes(csv), *engine_, false, 2);
  ASSERT_FALSE(failed.has_value());
  // rfind with position 0 tests for a prefix, so the wording that follows it is not pinned.
  EXPECT_EQ(vault_error_to_string(failed.error()).rfind("SQLite database error: ", 0), 0u);
  // The first batch of two stays; the second was rolled back whole.
  EXPECT_EQ(list_summaries(*engine_, true)->size(), 2u);
  // Counted in the file itself: S2 must be gone from the database too, not just from the engine's
  // list.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM vault_records;"), rows + 2);
}

TEST_F(SmartImport, BadFilesAndALockedVaultSaveNothing) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "SQLite database error: Empty import file"},
      {"just,some,words\n1,2,3\n",
       "SQLite database error: CSV header missing Title/URL/Username columns"},
  };
  for (const auto& c : cases) {
    const auto failed = smart_import_into_vault(text_bytes(c.text), *engine_, true);
    ASSERT_FALSE(failed.has_value()) << c.text;
    EXPECT_EQ(vault_error_to_string(failed.error()), c.error);
  }
  // Checked before the vault is locked, while its items can still be listed.
  EXPECT_TRUE(list_summaries(*engine_, true)->empty());
  lock_vault(*engine_);
  // The text has a usable header and row, so the lock is the only thing left that can make this
  // import fail.
  const auto locked =
      smart_import_into_vault(text_bytes("name,url,username,password\nA,,u,p\n"), *engine_, false);
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(vault_error_to_string(locked.error()), "Vault is currently locked");
}

}  // namespace
}  // namespace korvala
