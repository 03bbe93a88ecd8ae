// The one entry of every command call from the pages: the command is found by its exact
// name in the table, its arguments are read, and it runs on the main thread (one at a
// time, in call order) or, for the asynchronous ones, on the blocking pool.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app_handle.h"
#include "command_args.h"
#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "korvala/json/value.h"
#include "platform_services.h"
#include "session_state.h"

namespace korvala::desktop {

// A command's answer: its result as JSON text, or its error text. The result may hold an
// item's secret part, so it lives in wiping memory until the shell has passed it on.
using CommandResult = Expected<SecretText, std::string>;

// The answer of a command whose result is one text: the text as a JSON string.
std::string json_text_result(std::string_view text);

struct CommandContext {
  std::shared_ptr<AppSessionState> state;
  AppHandle& app;
  PlatformServices& services;
};

enum class RunsOn { Main, Task };

// Reads its arguments first and returns before doing anything when one is refused, so a
// refused call has no effect, not even an activity stamp.
using CommandFunction = CommandResult (*)(const CommandArgs& args, CommandContext& context);

struct CommandSpec {
  std::string_view name;
  RunsOn runs_on;
  CommandFunction run;
};

// The commands, in the dispatcher's order.
std::span<const CommandSpec> command_table();

struct CommandCall {
  std::string name;
  json::Value args;
  // Called exactly once, on the main thread.
  std::function<void(CommandResult)> answer;
};

// Where work runs: the blocking pool, and the main thread's event queue.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void run_blocking(std::function<void()> work) = 0;
  virtual void post_to_main(std::function<void()> work) = 0;
};

// "Command {name} not found": the shell's answer to a call that no command handles.
std::string command_not_found_text(std::string_view name);

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<AppSessionState> state, AppHandle& app, PlatformServices& services,
             Executor& executor, std::span<const CommandSpec> table = command_table());

  // On the main thread. False when no command has that name (the call is left to the
  // shell, which rejects it); true when the call will be answered.
  bool invoke_handler(CommandCall call);

 private:
  void drain_main_queue();

  std::shared_ptr<AppSessionState> state_;
  AppHandle& app_;
  PlatformServices& services_;
  Executor& executor_;
  std::span<const CommandSpec> table_;
  struct Queued {
    const CommandSpec* spec;
    CommandCall call;
  };
  // A command that shows a modal dialog spins a nested event loop; calls arriving then
  // wait here and run after it, in order.
  std::deque<Queued> main_queue_;
  bool draining_ = false;
};

}  // namespace korvala::desktop
