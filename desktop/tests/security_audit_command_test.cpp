// The audit command through the dispatcher: its argument errors, the locked vault, the
// offline report, and the online check against a closed loopback port.
#include "security_audit_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvala/json/value.h"
#include "korvala/vault/clock.h"
#include "korvala/vault/item_store.h"
#include "vault_commands.h"
#include "vault_fixture.h"

using namespace korvala;
using namespace korvala::desktop;

namespace {

// Runs the security audit from JSON arguments through a Dispatcher to the JSON report, and once
// calls the command body directly with a counting lookup. The fixture fixes the clock before each
// test and afterwards resets both the clock and the lookup endpoint, which would otherwise carry
// over to later tests. Tests that expect a report call create_with_items() first; without it the
// command answers that the vault is locked.
constexpr double kNow = 1'800'000'000'000.0;
// One day in milliseconds, 24 * 60 * 60 * 1000, the unit of the clock value above, so the two can
// be added.
constexpr double kDay = 86'400'000.0;

// Main-thread commands never reach the executor.
class NoExecutor : public Executor {
 public:
  // Failing here also guards call(): with no work handed on, the answer must be there when
  // invoke_handler() returns.
  void run_blocking(std::function<void()>) override { ADD_FAILURE() << "blocking work"; }
  void post_to_main(std::function<void()>) override { ADD_FAILURE() << "posted work"; }
};

// The answer is plain or wiping text, depending on the dispatcher.
[[maybe_unused]] std::string answer_text(const std::string& text) { return text; }
// Overload resolution picks one of the two by the type of the answer; the attribute keeps the
// compiler from warning about the other.
[[maybe_unused]] std::string answer_text(const SecretText& text) {
  return std::string(text.view());
}

struct Answer {
  bool ok = false;
  std::string text;
};

// Counts the passwords it is asked about; none is breached.
class CountingBreachLookup final : public BreachLookup {
 public:
  // Zero is a completed lookup with no hits, so it does not count as a failure.
  BreachLookupResult breach_count(std::string_view) override {
    ++asked;
    return std::uint64_t{0};
  }
  int asked = 0;
};

class SecurityAuditCommand : public korvala::desktop::testing::VaultCommandTest {
 protected:
  void SetUp() override {
    test_seams::set_clock([] { return kNow; });
  }
  void TearDown() override {
    test_seams::set_clock(nullptr);
    test_seams::set_breach_range_endpoint("", "");
  }

  // Leaves an unlocked vault with three logins: "mail" with an empty password, and "bank" and
  // "shop" sharing "pw-42". The counts in the tests below follow from this. A failed ASSERT
  // returns from this helper alone, so the calling test carries on.
  void create_with_items() {
    CreateVaultArguments arguments;
    arguments.vault_path = vault_.string();
    arguments.master_password = SecretText("correct horse battery");
    ASSERT_TRUE(create_new_vault_blocking(state_, arguments).has_value());
    for (const char* title : {"mail", "bank", "shop"}) {
      VaultItemSummary summary = new_vault_item_summary(ItemCategory::Login, title);
      if (std::string_view(title) == "bank") summary.expiresAt = kNow + 2 * kDay;
      VaultItemSecret secret;
      secret.password = SecretText(std::string_view(title) == "mail" ? "" : "pw-42");
      ASSERT_TRUE(save_vault_item(*engine(), summary, std::move(secret)).has_value());
    }
  }

  Answer call(std::string_view args_json) {
    auto args = json::parse_value(args_json);
    EXPECT_TRUE(args.has_value()) << args_json;
    NoExecutor executor;
    Dispatcher dispatcher(state_, app_, services_.bundle, executor);
    // Stays empty if the callback is never called, which tells a lost answer from an error; the
    // caller then gets a failed Answer instead of a crash.
    std::optional<Answer> answer;
    const bool handled = dispatcher.invoke_handler(
        CommandCall{"run_security_audit_cmd", args ? std::move(args).value() : json::Value(),
                    [&](CommandResult r) {
                      answer = r ? Answer{true, answer_text(r.value())} : Answer{false, r.error()};
                    }});
    EXPECT_TRUE(handled);
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(Answer{});
  }
};

TEST_F(SecurityAuditCommand, RefusedArgumentsRunNothing) {
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"{}", "command run_security_audit_cmd missing required key checkHibpOnline"},
      {"[true]", "command run_security_audit_cmd missing required key checkHibpOnline"},
      {R"({"checkHibpOnline":"true"})",
       "invalid args `checkHibpOnline` for command `run_security_audit_cmd`: invalid type: "
       "string, expected a boolean"},
      {R"({"checkHibpOnline":null})",
       "invalid args `checkHibpOnline` for command `run_security_audit_cmd`: invalid type: null, "
       "expected a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Set back to zero for each case, so the check below shows that a call refused for its
    // arguments does not count as activity.
    state_->last_activity = 0;
    const Answer answer = call(c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.error);
    EXPECT_EQ(state_->last_activity.load(), 0u);
  }
}

TEST_F(SecurityAuditCommand, LockedVaultAnswersTheEngineText) {
  for (const char* args : {R"({"checkHibpOnline":false})", R"({"checkHibpOnline":true})"}) {
    SCOPED_TRACE(args);
    state_->last_activity = 0;
    const Answer answer = call(args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "Vault is currently locked");
    // Unlike a refused argument, a locked vault still counts as activity: the time is updated
    // although the command fails.
    EXPECT_GT(state_->last_activity.load(), 0u);
  }
}

TEST_F(SecurityAuditCommand, OfflineReportUsesTheClockAndLooksNothingUp) {
  create_with_items();
  // Online through the body: one lookup per non-empty password, none when offline.
  CountingBreachLookup lookup;
  ASSERT_TRUE(run_security_audit_cmd(*state_, false, lookup).has_value());
  // The counter is not reset between the two runs, so this zero is what lets the 2 below belong to
  // the online run alone. "bank" and "shop" share a password yet are asked about separately, and
  // "mail" is skipped.
  EXPECT_EQ(lookup.asked, 0);
  ASSERT_TRUE(run_security_audit_cmd(*state_, true, lookup).has_value());
  EXPECT_EQ(lookup.asked, 2);

  const Answer answer = call(R"({"checkHibpOnline":false})");
  ASSERT_TRUE(answer.ok) << answer.text;
  auto report = json::parse_value(answer.text);
  ASSERT_TRUE(report.has_value());
  // "pw-42" is weak and shared by two items, and "bank" expires in two days.
  EXPECT_EQ(report->find("overallScore")->as_number_text(), std::to_string(100 - 10 - 16 - 4));
  EXPECT_EQ(report->find("totalItems")->as_number_text(), "3");
  EXPECT_EQ(report->find("expiringItems")->at(0).find("title")->as_string(), "bank");
  EXPECT_EQ(report->find("pwnedItems")->size(), 0u);
  EXPECT_EQ(report->find("breachLookupFailures")->as_number_text(), "0");
}

TEST_F(SecurityAuditCommand, UnreachableServiceCountsEveryLookupAsFailed) {
  create_with_items();
  // Port 1 on the loopback address: nothing listens, so each lookup fails at once.
  test_seams::set_breach_range_endpoint("https://127.0.0.1:1", "unused",
                                        std::chrono::milliseconds(2000));
  const Answer answer = call(R"({"checkHibpOnline":true})");
  ASSERT_TRUE(answer.ok) << answer.text;
  auto report = json::parse_value(answer.text);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->find("pwnedItems")->size(), 0u);
  // Failed lookups do not fail the audit: the report still arrives, lists nothing as breached and
  // counts the two non-empty passwords here, which tells "not checked" from "not found".
  EXPECT_EQ(report->find("breachLookupFailures")->as_number_text(), "2");
  // Pins the key order as well: the failure count must be the last key of the report.
  EXPECT_EQ(report->key_at(report->size() - 1), "breachLookupFailures");
}

}  // namespace
