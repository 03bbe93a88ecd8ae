// The bridge's answers from a vault, over a real socket: the locked vault, item choice,
// TOTP codes, the FetchEnv merge rules and the SSH fields.
#include "korvala/platform/ipc_vault_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "bridge_test_support.h"
#include "korvala/unicode/unicode.h"
#include "korvala/vault/search.h"

namespace korvala::platform {
namespace {

namespace fs = std::filesystem;
using namespace korvala::platform::testing;

// An in-memory vault that lists like the engine: no trashed items, favourites first,
// then lower-cased title.
class FakeVault : public BridgeVault {
 public:
  bool unlocked = true;
  fs::path path = "/home/u/Personal.krvault";
  std::vector<FullVaultItem> items;
  std::set<std::string> unreadable;  // titles whose secret part fails to open

  bool is_unlocked() override { return unlocked; }
  fs::path vault_path() override { return path; }
  // A locked vault gives nullopt rather than an empty list, so a caller can tell locked from
  // empty. Trashed items are dropped here and nowhere else in the fake.
  std::optional<std::vector<VaultItemSummary>> list_summaries() override {
    if (!unlocked) return std::nullopt;
    std::vector<VaultItemSummary> out;
    for (const auto& item : items)
      if (!item.summary.isTrashed) out.push_back(item.summary);
    // The sort is stable, so equal titles keep the order they were added. A space sorts before a
    // letter: "web api", "web notes" and "web unreadable" all come before "webshop keys", and the
    // merge results in the FetchEnv test depend on that.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      if (a.isFavorite != b.isFavorite) return a.isFavorite;
      return unicode::to_lower(a.title) < unicode::to_lower(b.title);
    });
    return out;
  }
  // Looks up by id alone and returns a copy. An unreadable item gives the same nullopt as an
  // unknown id, although list_summaries still lists it.
  std::optional<FullVaultItem> get_item_with_secret(const Uuid& id) override {
    for (const auto& item : items) {
      if (item.summary.id != id) continue;
      if (unreadable.count(item.summary.title)) return std::nullopt;
      return item;
    }
    return std::nullopt;
  }
  std::optional<VaultItemSecret> get_item_secret(const Uuid& id) override {
    auto item = get_item_with_secret(id);
    if (!item) return std::nullopt;
    // The item is a local copy, so moving its secret out leaves the stored one intact.
    return std::move(item->secret);
  }

  // The returned reference points into the items vector, and a later add may reallocate it. Finish
  // filling in one item before adding the next.
  FullVaultItem& add(ItemCategory category, std::string title, double updated_at) {
    FullVaultItem item;
    item.summary.id = Uuid{};
    // Numbers the items from 1 in the first id byte, which keeps ids distinct for up to 255 items.
    item.summary.id[0] = static_cast<std::uint8_t>(items.size() + 1);
    item.summary.category = category;
    item.summary.title = std::move(title);
    item.summary.updatedAt = updated_at;
    items.push_back(std::move(item));
    return items.back();
  }
};

ApiEnvDetails env_details(const char* environment,
                          std::vector<std::pair<const char*, const char*>> vars) {
  ApiEnvDetails details;
  details.environment = environment;
  for (auto [key, value] : vars) {
    EnvVarPair pair;
    pair.key = key;
    pair.value = value;
    details.envVars.push_back(std::move(pair));
  }
  return details;
}

// The action is spliced in as raw JSON, so it may be an object or an array but must already be
// valid.
std::string request(const std::string& action) {
  return R"({"action":)" + action + R"(,"callerName":"test","callerPid":1})" + "\n";
}

// Builds the exact reply line expected. The fields are a comma-separated run of "key":value pairs
// without outer braces, each key being one of the twelve in the template; keys not given keep
// their template value.
std::string answer(const std::string& fields) {
  // The twelve keys in order; `fields` overrides by replacing "key":null.
  std::string line =
      R"({"ok":true,"error":null,"title":null,"username":null,"secretValue":null,"totpCode":null,"envVars":null,"sshHost":null,"sshPort":null,"sshUser":null,"sshJumpHost":null,"sshPrivateKeyPem":null})";
  std::size_t start = 0;
  while (start < fields.size()) {
    // Finds the closing quote of the key together with its colon. For "title":"X" the key is taken
    // with both quotes, and the value starts two characters after that quote.
    const std::size_t colon = fields.find("\":", start);
    const std::string key = fields.substr(start, colon + 1 - start);
    std::size_t end = colon + 2;
    int depth = 0;
    bool in_string = false;
    // Walks to the comma that ends this value. Commas inside strings or braces do not count, so
    // {"E":"e","M":"1"} is taken as one value.
    for (; end < fields.size(); ++end) {
      const char c = fields[end];
      if (in_string) {
        // Skips the character after a backslash, so an escaped quote does not end the string.
        if (c == '\\')
          ++end;
        else if (c == '"')
          in_string = false;
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        --depth;
      } else if (c == ',' && depth == 0) {
        break;
      }
    }
    const std::string value = fields.substr(colon + 2, end - colon - 2);
    const std::size_t at = line.find(key + ":");
    // The old value ends at the next comma or closing brace. This holds because the template has
    // only null and true there, so a key should not be overridden twice with a value containing
    // either character.
    const std::size_t value_end = line.find_first_of(",}", at + key.size() + 1);
    line.replace(at + key.size() + 1, value_end - at - key.size() - 1, value);
    // Steps over the comma. After the last pair this lands one past the end of the fields, which
    // stops the loop.
    start = end + 1;
  }
  return line + "\n";
}

// The text goes into the JSON unescaped, so it must not contain a double quote or a backslash. All
// data fields stay null in a failure.
std::string failure(const std::string& text) {
  return answer(R"("ok":false,"error":")" + text + "\"");
}

class BridgeAnswers : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    vault_ = std::make_shared<FakeVault>();
    // Each reference is used only until the next add, as the vector may move its items.
    auto& github = vault_->add(ItemCategory::Login, "GitHub", 100);
    github.secret.password = "gh-pass";
    github.secret.details = LoginDetails{};
    std::get<LoginDetails>(github.secret.details).username = "octo";
    github.secret.totpSecret = SecretText("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");  // RFC 6238 key
    // The most recently updated item outside the trash, which makes it the expected answer to a
    // blank query. It has no TOTP secret, so its code stays null even when one is asked for.
    auto& gitlab = vault_->add(ItemCategory::Login, "GitLab", 300);
    gitlab.secret.password = "gl-pass";
    // Newer than every other item and also matching "github", so it would win the blank query if
    // trashed items were ever considered.
    auto& trashed = vault_->add(ItemCategory::Login, "GitHub old", 900);
    trashed.summary.isTrashed = true;
    vault_->add(ItemCategory::Login, "Broken mail", 50);
    vault_->unreadable.insert("Broken mail");

    auto& web = vault_->add(ItemCategory::ApiEnv, "Web API", 10);
    web.summary.projectSlug = "web";
    // The pair whose key is only spaces appears in no expected answer: blank keys are left out of
    // the merge.
    web.secret.details =
        env_details("prod", {{"API_KEY", "one"}, {"SHARED", "first"}, {"  ", "x"}});
    // Has no slug, so it can match "web" only through its title. Its SHARED value competes with
    // the one in Web API, and its upper-case environment must still match a request for "prod".
    auto& shop = vault_->add(ItemCategory::ApiEnv, "Webshop keys", 10);
    shop.secret.details = env_details("PROD", {{"SHOP", "two"}, {"SHARED", "second"}});
    // The leading space in the stored environment is deliberate: a request for "PROD" ignores case
    // but does not match " prod".
    auto& mobile = vault_->add(ItemCategory::ApiEnv, "Mobile", 10);
    mobile.summary.projectSlug = "mobile";
    mobile.secret.details = env_details(" prod", {{"M", "1"}});
    // The only readable item with an empty environment, so a request with an empty environment
    // finds it alone.
    auto& empty = vault_->add(ItemCategory::ApiEnv, "Empty env", 10);
    empty.summary.projectSlug = "empty";
    empty.secret.details = env_details("", {{"E", "e"}});
    auto& odd = vault_->add(ItemCategory::ApiEnv, "Web notes", 10);
    odd.secret.details = DetailsUnitMarker{};  // not API & .env details: skipped
    // Matches "web" by title but cannot be opened. FetchEnv is expected to pass over it and still
    // answer from the others, while FetchSecret reports a failure for such an item.
    vault_->add(ItemCategory::ApiEnv, "Web unreadable", 10);
    vault_->unreadable.insert("Web unreadable");

    // The jump host is left unset, and the expected answer then has an empty string rather than
    // null.
    auto& db = vault_->add(ItemCategory::ServerSsh, "db-server", 20);
    ServerSSHDetails ssh;
    ssh.host = "10.0.0.5";
    ssh.port = 2222;
    ssh.username = "deploy";
    ssh.sudoPassword = "sudo-secret";
    ssh.privateKeyPEM = "KEY";
    ssh.privateKeyPassphrase = "phrase-secret";
    ssh.publicKeyFingerprint = "SHA256:print";
    db.secret.details = ssh;
    // Listed as an SSH server but holding login details, so it passes the category filter and
    // fails only once its details are read.
    auto& wrong = vault_->add(ItemCategory::ServerSsh, "mislabelled box", 20);
    wrong.secret.details = LoginDetails{};

    // The clock is fixed at 59 seconds, which makes the TOTP code predictable: 59 / 30 gives time
    // step 1, whose six-digit code for this key is 287082.
    handler_ = std::make_shared<VaultBridgeHandler>([this] { return vault_; },
                                                    [] { return std::uint64_t{59}; });
    bridge_ = std::make_unique<RunningBridge>(false, handler_);
    // Without this wait the first request could arrive before the socket accepts connections.
    wait_until_listening();
  }
  void TearDown() override {
    // The bridge goes first, while the vault and the handler it answers from still exist.
    bridge_.reset();
    BridgeFixture::TearDown();
  }
  std::string ask(const std::string& action) { return *round_trip(socket_path_, request(action)); }

  // Shared with the handler's callback, so a change made by a test shows in the next answer.
  std::shared_ptr<FakeVault> vault_;
  std::shared_ptr<VaultBridgeHandler> handler_;
  std::unique_ptr<RunningBridge> bridge_;
};

TEST_F(BridgeAnswers, PingNamesTheVaultFile) {
  EXPECT_EQ(ask(R"({"type":"ping"})"), answer(R"("title":"Personal.krvault")"));
  // This path has no file name part, and the expected title is still Personal.krvault.
  vault_->path = "/";
  EXPECT_EQ(ask(R"({"type":"ping"})"), answer(R"("title":"Personal.krvault")"));
  // A different file name shows that the path is read anew for each ping. The array form of the
  // action below must be accepted like the object form.
  vault_->path = "/data/Team Vault.krvault";
  EXPECT_EQ(ask(R"(["ping"])"), answer(R"("title":"Team Vault.krvault")"));
}

TEST_F(BridgeAnswers, LockedVaultAnswersEveryActionWithTheLockedText) {
  vault_->unlocked = false;
  const std::string locked = failure("Korvala vault is currently locked. Unlock Korvala first.");
  for (const char* action :
       {R"({"type":"ping"})", R"({"type":"fetchSecret","query":"git","include_totp":true})",
        R"({"type":"fetchEnv","project_slug":"web"})", R"({"type":"fetchSsh","query":"db"})"}) {
    // Even ping gives the failure, with a null title, so a locked vault does not reveal its file
    // name.
    EXPECT_EQ(ask(action), locked) << action;
  }
  // Malformed input is refused as such, locked or not.
  EXPECT_EQ(
      ask(R"({"type":"fetchSecret","query":"mail"})")
          .rfind(R"({"ok":false,"error":"Malformed IPC JSON: missing field `include_totp`)", 0),
      0u);
}

TEST_F(BridgeAnswers, FetchSecretPicksTheBestMatchAndAddsTheCodeOnlyWhenAsked) {
  struct Case {
    const char* action;
    std::string expected;
  };
  // The "broken" case shows that an unreadable best match ends in an error instead of falling back
  // to another item. Without include_totp the code is null although GitHub has a TOTP secret.
  const Case cases[] = {
      {R"({"type":"fetchSecret","query":"github","include_totp":true})",
       answer(R"("title":"GitHub","username":"octo","secretValue":"gh-pass","totpCode":"287082")")},
      {R"({"type":"fetchSecret","query":"github","include_totp":false})",
       answer(R"("title":"GitHub","username":"octo","secretValue":"gh-pass")")},
      // A blank query gives the most recently updated item that is not in the trash.
      {R"({"type":"fetchSecret","query":"  ","include_totp":true})",
       answer(R"("title":"GitLab","username":"","secretValue":"gl-pass")")},
      {R"({"type":"fetchSecret","query":"broken","include_totp":false})",
       failure("Failed to decrypt item.")},
      {R"({"type":"fetchSecret","query":"nothing here","include_totp":false})",
       failure("No vault item matched 'nothing here'.")},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(c.action), c.expected) << c.action;
}

TEST_F(BridgeAnswers, FetchEnvMergesMatchingItemsInListOrder) {
  struct Case {
    const char* action;
    std::string expected;
  };
  // Items merge in list order: a later value replaces an earlier one, but the key keeps its first
  // position. SHARED comes from Web API as "first" and becomes "second" from Webshop keys, still
  // ahead of SHOP. A blank slug matches every readable item, and the failure text quotes the slug
  // with its padding.
  const Case cases[] = {
      // Padded, capitalised slug: the item with slug web and the one titled Webshop.
      {R"({"type":"fetchEnv","project_slug":" Web "})",
       answer(R"("envVars":{"API_KEY":"one","SHARED":"second","SHOP":"two"})")},
      {R"({"type":"fetchEnv","project_slug":"web","environment":"prod"})",
       answer(R"("envVars":{"API_KEY":"one","SHARED":"second","SHOP":"two"})")},
      {R"({"type":"fetchEnv","project_slug":"mobile","environment":"PROD"})",
       failure("No API & .env item found matching project slug 'mobile'.")},
      {R"({"type":"fetchEnv","project_slug":"","environment":""})",
       answer(R"("envVars":{"E":"e"})")},
      {R"({"type":"fetchEnv","project_slug":" "})",
       answer(R"("envVars":{"E":"e","M":"1","API_KEY":"one","SHARED":"second","SHOP":"two"})")},
      {R"({"type":"fetchEnv","project_slug":" Nothing "})",
       failure("No API & .env item found matching project slug ' Nothing '.")},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(c.action), c.expected) << c.action;
}

TEST_F(BridgeAnswers, FetchSshCopiesTheConnectionFieldsOnly) {
  const std::string db = ask(R"({"type":"fetchSsh","query":"db"})");
  EXPECT_EQ(
      db,
      answer(
          R"("title":"db-server","sshHost":"10.0.0.5","sshPort":2222,"sshUser":"deploy","sshJumpHost":"","sshPrivateKeyPem":"KEY")"));
  // The comparison above already rules these out; the loop names the values that must stay in the
  // vault, so a failure points straight at the leak.
  for (const char* withheld : {"sudo-secret", "phrase-secret", "SHA256:print"})
    EXPECT_EQ(db.find(withheld), std::string::npos);
  // The query does match an item here, so the error concerns its details and not a missing match.
  EXPECT_EQ(ask(R"({"type":"fetchSsh","query":"mislabelled"})"),
            failure("Selected item is not an SSH server."));
  // GitHub exists as a login, but only items of the SSH category are candidates.
  EXPECT_EQ(ask(R"({"type":"fetchSsh","query":"github"})"),
            failure("No Server/VPS SSH item matched 'github'."));
}

TEST(BridgeBestMatch, RanksLikeSearchingTheListingOnAnyNumberOfThreads) {
  // Many full and partial ties: a few titles, updatedAt from a small set, favourites.
  const char* titles[] = {"Mail",      "mail", "M\xC3\xA4il backup", "GitHub", "github",
                          "Git tools", "web"};
  std::vector<VaultItemSummary> listing;
  // Title, subtitle, date and favourite repeat together every 7 * 5 * 4 * 11 = 1540 items, so
  // items i and i + 1540 differ only in id. With 3000 items this gives many complete ties.
  for (int i = 0; i < 3000; ++i) {
    VaultItemSummary summary;
    // Two bytes hold the index, so ids stay unique: 2999 is 0x0BB7 and is stored as B7, 0B.
    summary.id[0] = static_cast<std::uint8_t>(i);
    summary.id[1] = static_cast<std::uint8_t>(i >> 8);
    summary.title = titles[i % 7];
    summary.subtitle = i % 5 == 0 ? "backup account" : "";
    summary.updatedAt = static_cast<double>((i * 31) % 4);
    summary.isFavorite = i % 11 == 0;
    listing.push_back(std::move(summary));
  }
  // Same order as FakeVault::list_summaries. Complete ties keep their index order, so the position
  // in the list decides between them.
  std::stable_sort(listing.begin(), listing.end(), [](const auto& a, const auto& b) {
    if (a.isFavorite != b.isFavorite) return a.isFavorite;
    return unicode::to_lower(a.title) < unicode::to_lower(b.title);
  });
  std::vector<const VaultItemSummary*> pointers;
  // Taken only after the sort, with no later change to the listing, so the pointers stay valid and
  // an index into them is also an index into the listing.
  for (const auto& summary : listing) pointers.push_back(&summary);
  for (const char* query : {"", "mail", "git", "backup", "maïl", "zzz"}) {
    // The full search is the reference: its first result must be the item that best_match_index
    // picks.
    const auto searched = search_summaries(listing, query, ListSortMode::Recent);
    // Different split sizes place tied items in different chunks, and the winner must not depend
    // on where the cuts fall.
    for (std::size_t per_thread : {std::size_t{1}, std::size_t{7}, std::size_t{2048}}) {
      const auto index = best_match_index(pointers, query, per_thread);
      ASSERT_EQ(index.has_value(), !searched.empty()) << query;
      if (index) {
        // Compares ids because tied items share titles, so a title check would miss a wrong choice
        // among them.
        EXPECT_EQ(listing[*index].id, searched.front().id) << query << " " << per_thread;
      }
    }
  }
}

}  // namespace
}  // namespace korvala::platform
