// The auto-type sequences: what each sends, how its name is read, and a run that stops
// at the first key the keyboard refuses.
#include "auto_type.h"

#include <gtest/gtest.h>

#include "command_args.h"
#include "korvala/json/value.h"
#include "test_support.h"

using namespace korvala;
using namespace korvala::desktop;
using korvala::desktop::testing::RecordingKeyboard;

namespace {

// Plans and runs a sequence on a fresh keyboard and returns its log, so no row sees another's
// keys. The run is expected to succeed; refused keys are tested separately.
std::vector<std::string> run(AutoTypeSequence sequence, bool enter, std::string_view user,
                             std::string_view password, std::string_view code = "") {
  RecordingKeyboard keyboard;
  EXPECT_TRUE(run_auto_type_plan(plan_auto_type(sequence, enter, user, password, code), keyboard));
  return keyboard.log;
}

TEST(AutoTypePlan, EachSequenceSendsItsKeysAndPauses) {
  using S = AutoTypeSequence;
  using Log = std::vector<std::string>;
  struct Case {
    S sequence;
    bool enter;
    std::string user, password;
    Log expected;
  };
  // Empty fields are treated in two ways. UsernameAndPassword leaves out an empty text, and Tab
  // with it when the user name is missing, while the other sequences send even an empty "text:".
  // The enter flag adds a pause of 35 and key 13, but changes nothing for UsernameOnly or for the
  // two ThenEnter sequences, which press Enter once after a pause of 40.
  const Case cases[] = {
      {S::UsernameAndPassword,
       false,
       "alice",
       "pw",
       {"text:alice", "pause:35", "key:9", "pause:45", "text:pw"}},
      {S::UsernameAndPassword,
       true,
       "alice",
       "pw",
       {"text:alice", "pause:35", "key:9", "pause:45", "text:pw", "pause:35", "key:13"}},
      {S::UsernameAndPassword, false, "", "pw", {"text:pw"}},
      {S::UsernameAndPassword, true, "", "", {"pause:35", "key:13"}},
      {S::UsernameAndPassword, false, "", "", {}},
      {S::UsernameThenEnter, false, "alice", "pw", {"text:alice", "pause:40", "key:13"}},
      {S::UsernameThenEnter, true, "", "pw", {"text:", "pause:40", "key:13"}},
      {S::PasswordThenEnter, false, "alice", "pw", {"text:pw", "pause:40", "key:13"}},
      {S::PasswordThenEnter, true, "alice", "", {"text:", "pause:40", "key:13"}},
      {S::UsernameOnly, true, "alice", "pw", {"text:alice"}},
      {S::UsernameOnly, false, "", "pw", {"text:"}},
      {S::PasswordOnly, false, "alice", "pw", {"text:pw"}},
      {S::PasswordOnly, true, "alice", "", {"text:", "pause:35", "key:13"}},
      {S::TotpOnly, false, "alice", "pw", {"text:123456"}},
      {S::TotpOnly, true, "alice", "pw", {"text:123456", "pause:35", "key:13"}},
  };
  for (const Case& c : cases) {
    // The code is passed for each row, so the rows other than TotpOnly also show that it is not
    // typed where it does not belong.
    EXPECT_EQ(run(c.sequence, c.enter, c.user, c.password, "123456"), c.expected)
        << auto_type_sequence_names[static_cast<int>(c.sequence)] << " enter=" << c.enter
        << " user='" << c.user << "' password='" << c.password << "'";
  }
}

TEST(AutoTypePlan, RunStopsAtTheFirstRefusedKey) {
  // With both fields filled and enter set, the plan makes four keyboard calls: user name, Tab,
  // password, Enter. This is the longest run in the table above, so each of them can be refused in
  // turn.
  const auto steps = plan_auto_type(AutoTypeSequence::UsernameAndPassword, true, "alice", "pw", "");
  struct Case {
    std::size_t fail_at;
    std::string error;
    std::vector<std::string> typed;
  };
  // The index counts texts and keys but not pauses. For 1 the user name goes through and Tab is
  // refused, which leaves "text:alice" and the pause before Tab in the log. Nothing after the
  // refused call may appear.
  const Case cases[] = {
      {0, "typing blocked", {}},
      {1, "key blocked", {"text:alice", "pause:35"}},
      {2, "typing blocked", {"text:alice", "pause:35", "key:9", "pause:45"}},
      {3, "key blocked", {"text:alice", "pause:35", "key:9", "pause:45", "text:pw", "pause:35"}},
  };
  // The same steps are reused for each row, but the keyboard is new, so its count starts at zero
  // again.
  for (const Case& c : cases) {
    RecordingKeyboard keyboard;
    keyboard.fail_at = c.fail_at;
    auto result = run_auto_type_plan(steps, keyboard);
    ASSERT_FALSE(result) << c.fail_at;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(keyboard.log, c.typed) << c.fail_at;
  }
}

TEST(AutoTypeSequenceReader, ReadsTheNameOrAUnitObjectAndNamesTheSixOtherwise) {
  const std::string six =
      "expected one of `usernameAndPassword`, `usernameThenEnter`, `passwordThenEnter`, "
      "`usernameOnly`, `passwordOnly`, `totpOnly`";
  struct Case {
    std::string json;
    std::optional<AutoTypeSequence> expected;
    std::string error_part;
  };
  // A name may come as plain text or as an object with that name as its single member and null as
  // the value. Names are case-sensitive, so "TotpOnly" is unknown. An object with a value, with
  // two members or with none is refused, each with its own wording.
  const Case cases[] = {
      {R"("totpOnly")", AutoTypeSequence::TotpOnly, ""},
      {R"({"usernameOnly":null})", AutoTypeSequence::UsernameOnly, ""},
      {R"("TotpOnly")", std::nullopt, "unknown variant `TotpOnly`, " + six},
      {R"({"usernameOnly":1})", std::nullopt, "invalid type"},
      {R"({"usernameOnly":null,"passwordOnly":null})", std::nullopt, "more than one member"},
      {R"({})", std::nullopt, "empty object"},
      {R"(3)", std::nullopt, "invalid type"},
  };
  for (const Case& c : cases) {
    auto payload = json::read_json_text<json::Value>(R"({"sequence":)" + c.json + "}");
    ASSERT_TRUE(payload) << c.json;
    CommandArgs args("perform_direct_auto_type_cmd", *payload);
    auto read = args.required<AutoTypeSequence>("sequence");
    if (c.expected) {
      ASSERT_TRUE(read) << c.json << ": " << read.error();
      EXPECT_EQ(*read, *c.expected);
      continue;
    }
    ASSERT_FALSE(read) << c.json;
    // Whatever the reader objects to, the message must begin with the argument and the command it
    // belongs to.
    EXPECT_EQ(read.error().rfind(
                  "invalid args `sequence` for command `perform_direct_auto_type_cmd`: ", 0),
              0u)
        << read.error();
    EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
  }
}

}  // namespace
