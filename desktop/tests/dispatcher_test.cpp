// The dispatcher: exact-name lookup, argument errors that stop a call before it runs,
// the main-thread queue and the asynchronous hand-off.
#include "dispatcher.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "session_commands.h"
#include "test_support.h"

using namespace korvala::desktop;
using korvala::desktop::testing::DataFolder;
using korvala::desktop::testing::FakeAppHandle;
using korvala::desktop::testing::FakeServices;

namespace {

// EXPECT_TRUE records a failure but does not stop, so the fallback value keeps value() from being
// called on a failed parse.
korvala::json::Value parse(std::string_view text) {
  auto value = korvala::json::parse_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(value).value() : korvala::json::Value();
}

// Runs pool work on a thread of its own and keeps main-thread work until the test pumps.
class FakeExecutor : public Executor {
 public:
  // The join means the work has finished before the caller goes on. The count is raised after it
  // on the calling thread, so the worker never touches it.
  void run_blocking(std::function<void()> work) override {
    std::thread(std::move(work)).join();
    ++blocking_runs;
  }
  // Work run by run_blocking may post from its own thread while the test's thread owns the queue,
  // hence the lock.
  void post_to_main(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    main_queue_.push_back(std::move(work));
  }
  // Takes the whole queue under the lock and runs it after the lock is released. An item that
  // posts again would otherwise lock a mutex its own thread already holds; as it is, the new work
  // waits for the next pump.
  void pump() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(mutex_);
      work.swap(main_queue_);
    }
    for (auto& item : work) item();
  }
  int blocking_runs = 0;

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> main_queue_;
};

struct Answer {
  bool ok = false;
  std::string text;
};

// Holds what a dispatcher needs and sends each call through a fresh one. Whatever has to last from
// one call to the next lives in state_.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest()
      : state_(std::make_shared<AppSessionState>(default_preferences(process_environment()),
                                                 new_vault_engine_handle("/nowhere/v.krvault"))) {}

  // Calls through the real table; returns nullopt when no command handled the call.
  std::optional<Answer> call(std::string name, std::string_view args_json) {
    // The callback writes to a local by reference, so this helper suits only commands that answer
    // before invoke_handler returns. A handled call without an answer by then fails the test,
    // while an unhandled one becomes nullopt.
    Dispatcher dispatcher(state_, app_, services_.bundle, executor_);
    std::optional<Answer> answer;
    bool handled = dispatcher.invoke_handler(CommandCall{
        std::move(name), parse(args_json), [&](CommandResult r) {
          answer = r ? Answer{true, std::string(r.value().view())} : Answer{false, r.error()};
        }});
    if (!handled) return std::nullopt;
    EXPECT_TRUE(answer.has_value());
    return answer;
  }

  // Members are built in declaration order, so data_ already exists when the initialiser of state_
  // reads process_environment().
  DataFolder data_;
  FakeAppHandle app_;
  FakeServices services_;
  FakeExecutor executor_;
  std::shared_ptr<AppSessionState> state_;
};

TEST_F(DispatcherTest, FindsCommandsByExactNameOnly) {
  // Covers changed letter case, a space on either side, a mere prefix, the empty name and an
  // unknown one. None may be trimmed, folded or completed into a match.
  for (const char* name : {"Lock_vault_cmd", "lock_vault_cmd ", " lock_vault_cmd", "lock_vault", "",
                           "LOCK_VAULT_CMD", "no_such_command"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(call(name, "{}").has_value());
  }
  EXPECT_EQ(command_not_found_text("Lock_vault_cmd"), "Command Lock_vault_cmd not found");
  // The exact name is handled and succeeds, which shows that the refusals above come from the
  // spelling and not from an absent command.
  auto locked = call("lock_vault_cmd", "{}");
  ASSERT_TRUE(locked.has_value());
  EXPECT_TRUE(locked->ok);
  EXPECT_EQ(locked->text, "null");
}

TEST_F(DispatcherTest, RefusedArgumentsStopTheCallWithoutAnyEffect) {
  struct Case {
    const char* args;
    const char* error;
  };
  // An array or null has no keys to look up, so both report the first key, locale, as missing,
  // even though the array holds four values in the right order. The other rows have one key absent
  // or wrong, so the error can name only that one.
  const Case cases[] = {
      {R"({"autoLockMinutes":5,"screenShieldEnabled":true,"ipcBridgeEnabled":false})",
       "command update_preferences_cmd missing required key locale"},
      {R"({"locale":"en","screenShieldEnabled":true,"ipcBridgeEnabled":false})",
       "command update_preferences_cmd missing required key autoLockMinutes"},
      {R"(["en",5,true,false])", "command update_preferences_cmd missing required key locale"},
      {"null", "command update_preferences_cmd missing required key locale"},
      {R"({"locale":"en","autoLockMinutes":2.5,"screenShieldEnabled":true,"ipcBridgeEnabled":false})",
       "invalid args `autoLockMinutes` for command `update_preferences_cmd`: invalid type: number "
       "with a fraction or exponent, expected u64"},
      {R"({"locale":"en","autoLockMinutes":-1,"screenShieldEnabled":true,"ipcBridgeEnabled":false})",
       "invalid args `autoLockMinutes` for command `update_preferences_cmd`: invalid value: "
       "negative "
       "integer, expected u64"},
      {R"({"locale":"en","autoLockMinutes":5,"screenShieldEnabled":"yes","ipcBridgeEnabled":false})",
       "invalid args `screenShieldEnabled` for command `update_preferences_cmd`: invalid type: "
       "string, expected a boolean"},
      {R"({"locale":null,"autoLockMinutes":5,"screenShieldEnabled":true,"ipcBridgeEnabled":false})",
       "invalid args `locale` for command `update_preferences_cmd`: invalid type: null, expected a "
       "string"},
  };
  const AppPreferences before = state_->preferences;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Zeroed for each row, so a stamp left by the refused call would show as a nonzero value.
    state_->last_activity = 0;
    auto answer = call("update_preferences_cmd", c.args);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->text, c.error);
    EXPECT_EQ(state_->last_activity.load(), 0u);
    EXPECT_EQ(state_->preferences, before);
  }
  // The refusal came before the command body: no preferences were saved and no window was asked
  // for.
  EXPECT_FALSE(std::filesystem::exists(data_.preferences_file()));
  EXPECT_TRUE(app_.asked_for_window.empty());
}

TEST_F(DispatcherTest, ExtraKeysAreIgnored) {
  // vaultPath is a real field of the preferences but not an argument of this command. It has to be
  // ignored like the unknown key, or a caller could move the vault through a settings call.
  auto answer = call(
      "update_preferences_cmd",
      R"({"locale":"fr","autoLockMinutes":9,"screenShieldEnabled":false,"ipcBridgeEnabled":false,
                         "vaultPath":"/evil.krvault","extra":{"deep":[1,2,3]}})");
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->ok) << answer->text;
  std::lock_guard lock(state_->preferences_mutex);
  EXPECT_EQ(state_->preferences.locale, "fr");
  EXPECT_EQ(state_->preferences.autoLockMinutes, 9u);
  EXPECT_NE(state_->preferences.vaultPath, "/evil.krvault");
}

TEST_F(DispatcherTest, OnlyAcceptedCallsStampTheActivityTime) {
  // Each reset to zero isolates the next check. The bootstrap call stamps the time, while locking
  // and clearing the keyfile succeed and leave it at zero.
  state_->last_activity = 0;
  ASSERT_TRUE(call("get_session_bootstrap", "{}")->ok);
  EXPECT_GT(state_->last_activity.load(), 0u);
  state_->last_activity = 0;
  ASSERT_TRUE(call("lock_vault_cmd", "{}")->ok);
  ASSERT_TRUE(call("clear_selected_keyfile", "{}")->ok);
  EXPECT_EQ(state_->last_activity.load(), 0u);
}

TEST(CommandArgs, OptionalKeysTreatNullAsMissingAndIntegersKeepTheirRanges) {
  // The numbers sit on the edges of their types: dx is the lowest 32-bit signed value, dy is one
  // past the highest (2147483647), and n is the highest unsigned 64-bit value.
  const korvala::json::Value payload = parse(
      R"({"ttlSeconds":null,"keyfilePath":"/k.krkey","dx":-2147483648,"dy":2147483648,"n":18446744073709551615})");
  CommandArgs args("copy_concealed_cmd", payload);
  // A null and an absent key both give a successful read with no value in it, not an error.
  EXPECT_FALSE(args.optional<std::uint64_t>("ttlSeconds").value().has_value());
  EXPECT_FALSE(args.optional<std::uint64_t>("absent").value().has_value());
  EXPECT_EQ(args.optional<std::string>("keyfilePath").value(),
            std::optional<std::string>("/k.krkey"));
  EXPECT_EQ(args.int32("dx").value(), -2147483648);
  EXPECT_EQ(args.unsigned_integer("n").value(), 18446744073709551615ull);
  auto too_big = args.int32("dy");
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().rfind("invalid args `dy` for command `copy_concealed_cmd`: ", 0), 0u);
  // Optional covers only null and absence. A value that is present with the wrong type is still an
  // error.
  auto wrong = args.optional<std::uint64_t>("keyfilePath");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(),
            "invalid args `keyfilePath` for command `copy_concealed_cmd`: invalid type: string, "
            "expected u64");
  auto secret = args.secret_text("keyfilePath");
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret.value(), std::string_view("/k.krkey"));
}

// Commands of a test table that record the order in which they run and answer.
std::vector<std::string>* g_trace = nullptr;
// The table takes plain functions, which cannot capture, so the commands reach the test's locals
// through these two pointers. The test sets them before the first call and clears them before
// those locals go away.
Dispatcher* g_dispatcher = nullptr;

// Makes the second call from inside the first. If the dispatcher ran it at once, "inner runs"
// would land between this function's two trace entries.
CommandResult outer_command(const CommandArgs&, CommandContext&) {
  g_trace->push_back("outer starts");
  // A modal dialog's nested event loop delivers another call while this one runs.
  g_dispatcher->invoke_handler(
      CommandCall{"inner", korvala::json::Value::object(), [](CommandResult r) {
                    g_trace->push_back("inner answered " + std::string(r.value().view()));
                  }});
  g_trace->push_back("outer ends");
  return std::string("1");
}
CommandResult inner_command(const CommandArgs&, CommandContext&) {
  g_trace->push_back("inner runs");
  return std::string("2");
}
// A failed read of the flag becomes the command's own error. A true flag answers with the JSON
// string "thread", a false one with null.
CommandResult task_command(const CommandArgs& args, CommandContext&) {
  KORVALA_TRY(flag, args.boolean("createNew"));
  return std::string(flag ? "\"thread\"" : "null");
}

TEST_F(DispatcherTest, MainThreadCallsRunOneAtATimeInCallOrder) {
  const CommandSpec table[] = {{"outer", RunsOn::Main, &outer_command},
                               {"inner", RunsOn::Main, &inner_command}};
  std::vector<std::string> trace;
  Dispatcher dispatcher(state_, app_, services_.bundle, executor_, table);
  g_trace = &trace;
  g_dispatcher = &dispatcher;
  ASSERT_TRUE(dispatcher.invoke_handler(
      CommandCall{"outer", korvala::json::Value::object(), [&](CommandResult r) {
                    trace.push_back("outer answered " + std::string(r.value().view()));
                  }}));
  // The inner call waits until the outer command has returned and its answer has been delivered,
  // and only then runs. Both finish within the one outer invoke_handler call, with no pump.
  EXPECT_EQ(trace, (std::vector<std::string>{"outer starts", "outer ends", "outer answered 1",
                                             "inner runs", "inner answered 2"}));
  g_trace = nullptr;
  g_dispatcher = nullptr;
}

TEST_F(DispatcherTest, TaskCallsRunOnThePoolAndAnswerOnTheMainThread) {
  const CommandSpec table[] = {{"pick", RunsOn::Task, &task_command}};
  Dispatcher dispatcher(state_, app_, services_.bundle, executor_, table);
  std::vector<std::string> answers;
  const std::thread::id main_thread = std::this_thread::get_id();
  // Checks the thread inside the callback itself, so an answer delivered straight from the pool
  // thread would fail here.
  auto record = [&](CommandResult r) {
    EXPECT_EQ(std::this_thread::get_id(), main_thread);
    answers.push_back(r ? std::string(r.value().view()) : "error: " + r.error());
  };
  ASSERT_TRUE(
      dispatcher.invoke_handler(CommandCall{"pick", parse(R"({"createNew":true})"), record}));
  ASSERT_TRUE(dispatcher.invoke_handler(CommandCall{"pick", parse(R"({"createNew":1})"), record}));
  ASSERT_TRUE(dispatcher.invoke_handler(CommandCall{"pick", parse("{}"), record}));
  // Calls with refused arguments are counted too, because task_command reads its arguments itself
  // and so they are refused on the pool.
  EXPECT_EQ(executor_.blocking_runs, 3);
  EXPECT_TRUE(answers.empty());  // nothing answers before the main thread takes it
  // Runs the queued answers on this thread, in the order they were posted, so the indices below
  // match the order of the calls.
  executor_.pump();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], "\"thread\"");
  EXPECT_EQ(answers[1].rfind("error: invalid args `createNew` for command `pick`: ", 0), 0u);
  EXPECT_EQ(answers[2], "error: command pick missing required key createNew");
}

}  // namespace
