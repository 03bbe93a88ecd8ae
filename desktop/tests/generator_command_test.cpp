// The generator command through the dispatcher: its answer's shape, refused arguments,
// the random source's failure text, and no activity stamp.
#include "generator_command.h"

#include <gtest/gtest.h>

#include <regex>

#include "dispatcher.h"
#include "korvala/crypto/test_seams.h"
#include "test_support.h"

using namespace korvala::desktop;
using korvala::desktop::testing::DataFolder;
using korvala::desktop::testing::FakeAppHandle;
using korvala::desktop::testing::FakeServices;

namespace {

// The answer's text, whichever buffer the dispatcher's answers use.
template <class Text>
std::string text_of(const Text& text) {
  // Text is a template parameter, so the branch not taken is never instantiated and a type without
  // view() still compiles.
  if constexpr (requires { text.view(); }) {
    return std::string(text.view());
  } else {
    return std::string(text);
  }
}

// Runs both kinds of work inline, so a command has answered by the time invoke_handler returns,
// which call() relies on.
class ImmediateExecutor : public Executor {
 public:
  void run_blocking(std::function<void()> work) override { work(); }
  void post_to_main(std::function<void()> work) override { work(); }
};

class GeneratorCommand : public ::testing::Test {
 protected:
  GeneratorCommand()
      : state_(std::make_shared<AppSessionState>(default_preferences(process_environment()),
                                                 new_vault_engine_handle("/nowhere/v.krvault"))) {
    // Starts from zero, so a later check for zero shows that no call has stamped the activity
    // time.
    state_->last_activity = 0;
  }
  // The random source is set through a global hook and would outlast the test. Resetting it here
  // also covers a test that an ASSERT ends early.
  ~GeneratorCommand() override { korvala::test_seams::set_random_source(nullptr); }

  CommandResult call(std::string_view args_json) {
    Dispatcher dispatcher(state_, app_, services_.bundle, executor_);
    auto args = korvala::json::parse_value(args_json);
    EXPECT_TRUE(args.has_value());
    std::optional<CommandResult> answer;
    EXPECT_TRUE(dispatcher.invoke_handler(CommandCall{"generate_credential_cmd", std::move(*args),
                                                      [&](CommandResult r) { answer = r; }}));
    EXPECT_TRUE(answer.has_value());
    // A missing answer becomes an error result, so the caller's checks fail without reading an
    // empty optional.
    return answer ? *answer : CommandResult(korvala::unexpected(std::string("no answer")));
  }

  DataFolder data_;
  FakeAppHandle app_;
  FakeServices services_;
  ImmediateExecutor executor_;
  std::shared_ptr<AppSessionState> state_;
};

TEST_F(GeneratorCommand, AnswersValueThenStrengthWithoutStampingActivity) {
  auto answer = call(
      R"({"mode":"passphrase","length":4,"includeSymbols":true,"includeDigits":true,"includeUppercase":true})");
  ASSERT_TRUE(answer) << answer.error();
  // Length 4 means four words of 4 to 9 lowercase letters, each followed by a hyphen, then a
  // number from 10 to 99, as in "amber-cloud-river-stone-42". The words stay lowercase although
  // includeUppercase is true. regex_match has to cover the whole text, so it fixes the order of
  // the keys as well. The raw strings need their own delimiter because the pattern itself contains
  // a parenthesis followed by a quotation mark.
  EXPECT_TRUE(std::regex_match(
      text_of(*answer),
      std::regex(
          R"re(\{"value":"([a-z]{4,9}-){4}[1-9][0-9]","strength":\{"entropyBits":[0-9.e+]+,)re"
          R"re("tier":"(weak|fair|strong|fortress)","warnings":\[.*\]\}\})re")))
      << text_of(*answer);
  EXPECT_EQ(state_->last_activity.load(), 0u);
}

TEST_F(GeneratorCommand, RefusesMissingOrMistypedArguments) {
  struct Case {
    const char* args;
    const char* error;
  };
  // Each row has exactly one argument missing or wrong, so the text expected can come only from
  // that one.
  const Case cases[] = {
      {R"({"mode":"pin","length":4,"includeSymbols":true,"includeDigits":true})",
       "command generate_credential_cmd missing required key includeUppercase"},
      {R"({"mode":"pin","length":-4,"includeSymbols":true,"includeDigits":true,"includeUppercase":true})",
       "invalid args `length` for command `generate_credential_cmd`: invalid value: negative "
       "integer, expected u64"},
      {R"({"mode":"pin","length":4,"includeSymbols":"yes","includeDigits":true,"includeUppercase":true})",
       "invalid args `includeSymbols` for command `generate_credential_cmd`: invalid type: "
       "string, expected a boolean"},
      {R"({"mode":7,"length":4,"includeSymbols":true,"includeDigits":true,"includeUppercase":true})",
       "invalid args `mode` for command `generate_credential_cmd`: invalid type: number, "
       "expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto answer = call(c.args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(state_->last_activity.load(), 0u);
}

TEST_F(GeneratorCommand, AFailingRandomSourceIsTheCommandsError) {
  // A source that returns false stands for a failed draw. The command has to pass this on as an
  // error and not answer with a value.
  korvala::test_seams::set_random_source([](std::uint8_t*, std::size_t) { return false; });
  auto answer = call(
      R"({"mode":"password","length":16,"includeSymbols":true,"includeDigits":true,"includeUppercase":true})");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "CSPRNG random generation failed");
}

}  // namespace
