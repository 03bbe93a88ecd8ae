// The decoy password command: the keyfile read first, the engine's refusals, and a decoy
// that opens a new empty partition while the primary keeps its items.
#include "decoy_password_command.h"

#include <gtest/gtest.h>

#include "item_fixture.h"

namespace fs = std::filesystem;
using namespace korvala;
using namespace korvala::desktop;
using korvala::desktop::testing::CallAnswer;

namespace {

// Has to be the password the fixture's vault opens with, since the tests pass it as the current
// primary password and unlock with it.
constexpr const char* kPrimary = "correct horse battery";

class DecoyPassword : public korvala::desktop::testing::ItemCommandTest {
 protected:
  // The literals add no quotation marks around the two values, so quoted has to supply them.
  CallAnswer configure(std::string_view decoy, std::string_view primary) {
    return call("configure_decoy_password_cmd",
                "{\"decoyPassword\":" + quoted(decoy) +
                    ",\"currentPrimaryPassword\":" + quoted(primary) + "}");
  }
};

TEST_F(DecoyPassword, RefusalsInTheirOrder) {
  struct Case {
    const char* decoy;
    const char* primary;
    const char* error;
  };
  // An empty decoy with the right primary gets the same text as a wrong primary, so this text
  // alone does not tell which of the two was refused.
  const Case cases[] = {
      {"", kPrimary, "Invalid master password or .krkey keyfile"},
      {kPrimary, kPrimary, "Decoy password must not match primary master password"},
      {"x", "not the primary", "Invalid master password or .krkey keyfile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const CallAnswer answer = configure(c.decoy, c.primary);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.error);
  }
  // An unreadable keyfile is reported before the empty decoy.
  const std::string missing = (data_.path() / "gone.krkey").string();
  // Set only after the table has run, because the path stays in the preferences and would turn
  // each of those answers into the keyfile error.
  change_preferences(*state_, [&](AppPreferences& p) { p.keyfilePath = missing; });
  const CallAnswer answer = configure("", kPrimary);
  EXPECT_FALSE(answer.ok);
  // rfind with position 0 can match only at the start, so this is a prefix test and whatever
  // follows the path is left open.
  EXPECT_EQ(answer.text.rfind("Could not read .krkey keyfile '" + missing + "'", 0), 0u)
      << answer.text;
}

TEST_F(DecoyPassword, AShortUntrimmedDecoyOpensANewEmptyPartition) {
  // This item tells the partitions apart: one summary means the primary is open, none means the
  // decoy.
  store(login_item("real"));
  const CallAnswer set = configure(" d ", kPrimary);
  ASSERT_TRUE(set.ok) << set.text;
  EXPECT_EQ(set.text, "null");
  EXPECT_EQ(list_summaries(*engine(), false)->size(), 1u);  // the primary stays open

  auto decoy = unlock_vault_blocking(state_, vault_.string(), SecretText(" d "), std::nullopt);
  ASSERT_TRUE(decoy.has_value()) << decoy.error();
  EXPECT_TRUE(list_summaries(*engine(), false)->empty());
  // From inside the decoy even its own password, given as the primary, is answered as if the vault
  // were locked.
  const CallAnswer from_decoy = configure("other", " d ");
  EXPECT_EQ(from_decoy.text, "Vault is currently locked");
  // Without its spaces the password opens nothing, so they were stored as part of it.
  EXPECT_FALSE(unlock_vault_blocking(state_, vault_.string(), SecretText("d"), std::nullopt));
  ASSERT_TRUE(unlock_vault_blocking(state_, vault_.string(), SecretText(kPrimary), std::nullopt));
  EXPECT_EQ(list_summaries(*engine(), false)->size(), 1u);
}

}  // namespace
