// Shared helpers of the item and attachment command tests: an open vault with cheap
// Argon2 costs, calls through the real dispatcher table as JSON text, and items saved
// straight through the engine.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "dispatcher.h"
#include "korvala/json/value.h"
#include "korvala/vault/item_json.h"
#include "korvala/vault/item_store.h"
#include "vault_commands.h"
#include "vault_fixture.h"

namespace korvala::desktop::testing {

// Main-thread commands never reach the executor; anything that does runs at once.
class InlineExecutor : public Executor {
 public:
  void run_blocking(std::function<void()> work) override { work(); }
  void post_to_main(std::function<void()> work) override { work(); }
};

struct CallAnswer {
  bool ok = false;
  std::string text;
  json::Value value() const {
    auto parsed = json::parse_value(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? std::move(parsed).value() : json::Value();
  }
};

class ItemCommandTest : public VaultCommandTest {
 protected:
  void SetUp() override {
    CreateVaultArguments arguments;
    arguments.vault_path = vault_.string();
    arguments.master_password = SecretText("correct horse battery");
    auto created = create_new_vault_blocking(state_, arguments);
    ASSERT_TRUE(created.has_value()) << created.error();
  }

  // One call through the dispatcher, answered before it returns.
  CallAnswer call(std::string name, std::string_view args_json) {
    auto args = json::parse_value(args_json);
    EXPECT_TRUE(args.has_value()) << args_json;
    InlineExecutor executor;
    Dispatcher dispatcher(state_, app_, services_.bundle, executor);
    std::optional<CallAnswer> answer;
    const bool handled = dispatcher.invoke_handler(CommandCall{
        name, args ? std::move(args).value() : json::Value(), [&](CommandResult result) {
          answer = result ? CallAnswer{true, std::string(result.value().view())}
                          : CallAnswer{false, result.error()};
        }});
    EXPECT_TRUE(handled) << name;
    EXPECT_TRUE(answer.has_value()) << name;
    return answer.value_or(CallAnswer{false, "unanswered"});
  }

  static FullVaultItem login_item(std::string title) {
    FullVaultItem item;
    item.summary = new_vault_item_summary(ItemCategory::Login, std::move(title));
    item.secret.details = LoginDetails{SecretText("alice"), {}};
    return item;
  }

  // Saved through the engine itself, so the command under test is the only one used.
  VaultItemSummary store(FullVaultItem item) {
    auto saved = save_vault_item(*engine(), std::move(item.summary), std::move(item.secret));
    EXPECT_TRUE(saved.has_value()) << (saved ? "" : vault_error_to_string(saved.error()));
    return saved ? std::move(saved).value() : VaultItemSummary();
  }

  static std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }
  static std::string id_arg(const Uuid& id) { return quoted(uuid_to_upper_text(id)); }
};

}  // namespace korvala::desktop::testing
