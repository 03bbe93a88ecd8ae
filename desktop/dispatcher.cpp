// Command lookup, the main-thread queue and the asynchronous hand-off.
#include "dispatcher.h"

#include "korvala/json/writer.h"

namespace korvala::desktop {

std::string json_text_result(std::string_view text) {
  std::string out;
  json::Writer writer(out);
  writer.string(text);
  return out;
}

// Finds a call's row by name and runs it as the row says. A Task row runs on the executor's pool
// and posts its answer back to the main thread; a Main row goes through a queue that is drained on
// the spot unless a drain is already under way.
std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Dispatcher::Dispatcher(std::shared_ptr<AppSessionState> state, AppHandle& app,
                       PlatformServices& services, Executor& executor,
                       std::span<const CommandSpec> table)
    : state_(std::move(state)),
      app_(app),
      services_(services),
      executor_(executor),
      table_(table) {}

bool Dispatcher::invoke_handler(CommandCall call) {
  const CommandSpec* spec = nullptr;
  for (const CommandSpec& candidate : table_) {
    if (candidate.name == call.name) {
      spec = &candidate;
      break;
    }
  }
  if (spec == nullptr) return false;

  if (spec->runs_on == RunsOn::Task) {
    auto shared_call = std::make_shared<CommandCall>(std::move(call));
    executor_.run_blocking([this, spec, shared_call, state = state_] {
      CommandArgs args(shared_call->name, shared_call->args);
      CommandContext context{state, app_, services_};
      auto result = std::make_shared<CommandResult>(spec->run(args, context));
      executor_.post_to_main([shared_call, result] { shared_call->answer(std::move(*result)); });
    });
    return true;
  }

  main_queue_.push_back(Queued{spec, std::move(call)});
  if (!draining_) drain_main_queue();
  return true;
}

void Dispatcher::drain_main_queue() {
  draining_ = true;
  while (!main_queue_.empty()) {
    Queued next = std::move(main_queue_.front());
    main_queue_.pop_front();
    CommandArgs args(next.call.name, next.call.args);
    CommandContext context{state_, app_, services_};
    CommandResult result = next.spec->run(args, context);
    next.call.answer(std::move(result));
  }
  draining_ = false;
}

}  // namespace korvala::desktop
