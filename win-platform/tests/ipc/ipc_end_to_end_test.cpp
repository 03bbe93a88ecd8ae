// End to end: the real bridge server over an unlocked test vault, and the real korvi
// binary asking it for a title, a secret, a TOTP code, variables and an SSH session.
#include <gtest/gtest.h>

#include "bridge_test_support.h"
#include "korvala/crypto/test_seams.h"
#include "korvala/platform/ipc_vault_handler.h"
#include "korvala/vault/item_store.h"
#include "korvala/vault/vault_engine.h"

namespace korvala::platform {
namespace {

namespace fs = std::filesystem;
using namespace korvala::platform::testing;

void write_script(const fs::path& path, const std::string& text) {
  // The temporary stream is closed at the end of this statement, so the text is complete and no
  // longer open for writing before the script is made executable and run.
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, fs::perms::owner_all);
}

// Three parties take part: the test thread owns the engine, the bridge thread reads the same
// engine through its handler, and korvi runs as a child process that reaches it only over the
// socket.
class BridgeEndToEnd : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    // Small Argon2id parameters keep key derivation quick. Both settings are made before the vault
    // is created and outlive the fixture, which is why TearDown clears them.
    korvala::test_seams::set_new_vault_argon2id_params(Argon2idParams{1, 8, 1});
    korvala::test_seams::set_minimum_slot_argon2id_params(Argon2idParams{1, 8, 1});
    auto created =
        create_vault(root_ / "Team.krvault", "correct horse battery", std::nullopt, std::nullopt);
    // A fatal failure in SetUp skips the test body but TearDown still runs, so it must cope with a
    // bridge and an engine that were never set.
    ASSERT_TRUE(created.has_value()) << vault_error_to_string(created.error());
    engine_ = std::move(*created);

    VaultItemSecret login;
    login.password = "gh-pass";
    LoginDetails login_details;
    login_details.username = "octo";
    login.details = login_details;
    login.totpSecret =
        SecretText("otpauth://totp/GitHub:octo?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
    save(new_vault_item_summary(ItemCategory::Login, "GitHub"), std::move(login));

    VaultItemSecret env;
    ApiEnvDetails env_details;
    EnvVarPair pair;
    pair.key = "API_KEY";
    // The spaces show that the value reaches the child's environment in one piece.
    pair.value = "k1 with spaces";
    env_details.envVars.push_back(pair);
    env.details = env_details;
    auto env_summary = new_vault_item_summary(ItemCategory::ApiEnv, "Web API");
    // The run case asks for WEB, so the slug has to match without regard to case.
    env_summary.projectSlug = "web";
    save(std::move(env_summary), std::move(env));

    VaultItemSecret server;
    ServerSSHDetails ssh;
    ssh.host = "10.0.0.5";
    ssh.port = 2222;
    ssh.username = "deploy";
    // Stored with CRLF line ends and no final line break; the SSH test expects plain LF and one
    // closing line break on the way to ssh-add.
    ssh.privateKeyPEM = "-----BEGIN KEY-----\r\nAAA\r\n-----END KEY-----";
    server.details = ssh;
    save(new_vault_item_summary(ItemCategory::ServerSsh, "db-server"), std::move(server));

    // The handler gets the engine through a captured handle and a clock fixed at 59 seconds. With
    // 30-second steps that is TOTP step 1, so the code is the same on every run.
    auto handler = std::make_shared<VaultBridgeHandler>(
        [engine = engine_] { return engine_bridge_vault(engine); },
        [] { return std::uint64_t{59}; });
    // The caller check is on, so these tests also need the korvi binary to pass it by its file
    // name.
    bridge_ = std::make_unique<RunningBridge>(true, handler);
    wait_until_listening();

    bin_ = root_ / "fake-bin";
    fs::create_directory(bin_);
    write_script(bin_ / "ssh",
                 "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + (root_ / "ssh.args").string() + "\n");
    write_script(bin_ / "ssh-add", "#!/bin/sh\ncat > " + (root_ / "ssh-add.input").string() + "\n");
  }
  void TearDown() override {
    // The bridge goes first: its destructor joins the server thread, so no request is still using
    // the engine when this handle is dropped.
    bridge_.reset();
    engine_.reset();
    korvala::test_seams::set_new_vault_argon2id_params(std::nullopt);
    korvala::test_seams::set_minimum_slot_argon2id_params(std::nullopt);
    BridgeFixture::TearDown();
  }
  void save(VaultItemSummary summary, VaultItemSecret secret) {
    // The assertion leaves only this helper, so a failed save is reported while the caller carries
    // on.
    auto saved = save_vault_item(*engine_, std::move(summary), std::move(secret));
    ASSERT_TRUE(saved.has_value()) << vault_error_to_string(saved.error());
  }
  ChildResult korvi(const std::vector<std::string>& arguments) {
    auto environment = korvi_environment();
    // With the fake folder first, ssh and ssh-add resolve to the scripts, while sh and cat still
    // come from the system folders.
    environment.back() = "PATH=" + bin_.string() + ":/usr/bin:/bin";
    return run_program(KORVI_BINARY, arguments, environment, root_);
  }

  VaultEngineHandle engine_;
  std::unique_ptr<RunningBridge> bridge_;
  fs::path bin_;
};

TEST_F(BridgeEndToEnd, KorviGetsWhatTheUnlockedVaultHolds) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The lower-case query has to find the title GitHub. In the last case the dollar sign reaches
  // the inner sh untouched, so that shell expands API_KEY from the environment korvi gave it.
  const Case cases[] = {
      {{"status"}, "Korvala IPC ready \xC2\xB7 Active vault: Team.krvault\n"},
      {{"get", "github"}, "gh-pass\n"},
      {{"get", "github", "--totp"}, "287082\n"},  // RFC 6238 key at t = 59, six digits
      {{"run", "-p", "WEB", "--", "sh", "-c", "printf '[%s]' \"$API_KEY\""}, "[k1 with spaces]"},
  };
  for (const Case& c : cases) {
    const ChildResult result = korvi(c.args);
    EXPECT_EQ(result.out, c.out) << c.args[0] << ": " << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
  }
}

TEST_F(BridgeEndToEnd, KorviSshHandsTheKeyToTheAgentAndOpensTheSession) {
  const ChildResult result = korvi({"ssh", "db"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(root_ / "ssh-add.input"), "-----BEGIN KEY-----\nAAA\n-----END KEY-----\n");
  // The query db is only part of the title db-server. The port comes as an option, and the --
  // keeps the destination from being read as one.
  EXPECT_EQ(read_file(root_ / "ssh.args"), "-p\n2222\n--\ndeploy@10.0.0.5\n");
}

TEST_F(BridgeEndToEnd, LockedVaultServesNothing) {
  // The server keeps running, so each refusal below comes from a live bridge over a locked engine
  // and not from a failed connection.
  lock_vault(*engine_);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"status"},
                                               {"get", "github"},
                                               {"run", "-p", "web", "true"},
                                               {"ssh", "db"}}) {
    const ChildResult result = korvi(args);
    EXPECT_EQ(result.err, "korvi error: Korvala vault is currently locked. Unlock Korvala first.\n")
        << args[0];
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
  }
  // The root folder is new for each test, so a missing file proves that the fake ssh never ran.
  EXPECT_FALSE(fs::exists(root_ / "ssh.args"));
}

TEST_F(BridgeEndToEnd, EngineViewFindsWhatSearchingTheListingFinds) {
  // Titles that tie, differ in case and accents, favourites, trashed items, categories.
  const char* titles[] = {"Mail",   "mail",      "Mäil backup", "GitHub",
                          "github", "Git tools", "db-server",   "DB replica",
                          "web",    "Web shop",  "Zeta",        "zeta"};
  // Twelve titles in three rounds give 36 items besides the three from SetUp: logins with Zeta and
  // zeta trashed, then SSH servers, then favourite logins. Each title therefore occurs three
  // times, and ties must be settled by more than the title.
  for (int round = 0; round < 3; ++round) {
    for (const char* title : titles) {
      auto summary =
          new_vault_item_summary(round == 1 ? ItemCategory::ServerSsh : ItemCategory::Login, title);
      summary.isFavorite = (round == 2);
      summary.isTrashed = (round == 0 && title[0] == 'Z');
      VaultItemSecret secret;
      save(std::move(summary), std::move(secret));
    }
  }
  const auto view = engine_bridge_vault(engine_);
  // No expected item is written down; the two searches only have to agree, also on empty, blank
  // and unmatched queries and on mail backup typed without its accent.
  for (const char* query :
       {"", "  ", "mail", "MAIL", "mail backup", "git", "db", "zeta", "web", "nothing", "e"}) {
    for (const auto category :
         {std::optional<ItemCategory>(), std::optional<ItemCategory>(ItemCategory::ServerSsh)}) {
      const auto fast = view->best_match(query, category);
      // The qualified name bypasses the view's own override and runs the base class search over
      // the listing, which serves as the reference.
      const auto listed = view->BridgeVault::best_match(query, category);
      // Must be fatal, because the ids are read from both results once the first one has a value.
      ASSERT_EQ(fast.has_value(), listed.has_value()) << query;
      if (fast) {
        EXPECT_EQ(fast->id, listed->id) << query << " -> " << fast->title;
      }
    }
  }
  for (const auto category : {ItemCategory::Login, ItemCategory::ServerSsh, ItemCategory::ApiEnv}) {
    const auto fast = view->list_category(category);
    const auto listed = view->BridgeVault::list_category(category);
    ASSERT_TRUE(fast && listed);
    ASSERT_EQ(fast->size(), listed->size());
    // Compares position by position, so the order of the two lists has to agree as well as their
    // content.
    for (std::size_t i = 0; i < fast->size(); ++i)
      EXPECT_EQ((*fast)[i].title, (*listed)[i].title) << i;
  }
  // The view was made while the vault was open and must still notice the lock. A locked vault
  // gives no list at all, which differs from an empty list.
  lock_vault(*engine_);
  EXPECT_FALSE(view->best_match("mail", std::nullopt).has_value());
  EXPECT_FALSE(view->list_category(ItemCategory::Login).has_value());
}

}  // namespace
}  // namespace korvala::platform
