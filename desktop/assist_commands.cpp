// The Login Assist commands and the opening of its window.
#include "assist_commands.h"

#include <algorithm>
#include <limits>
#include <variant>

#include "korvala/json/writer.h"
#include "korvala/platform/capture_protection.h"
#include "korvala/tools/smart_login.h"
#include "korvala/tools/totp.h"
#include "korvala/vault/item_store.h"
#include "korvala/vault/uuid.h"

namespace korvala::desktop {

namespace {

// The flags keep the window from taking the focus; capture exclusion is asked for
// always, and where the display server has none the answer is ignored.
void style_assist_window(AppHandle& app) {
  std::optional<platform::NativeWindowHandle> handle = app.native_window(kLoginAssistWindow);
  if (!handle) return;
  (void)platform::set_capture_protection(*handle, true);
}

std::int32_t clamped_sum(std::int32_t position, std::int32_t delta) {
  const std::int64_t sum = std::int64_t{position} + std::int64_t{delta};
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

void write_active_login_assist_session(json::Writer& writer,
                                       const ActiveLoginAssistSession& session) {
  writer.begin_object();
  writer.key("itemId");
  writer.string(session.itemId);
  writer.key("title");
  writer.string(session.title);
  writer.key("domainHost");
  writer.string(session.domainHost);
  writer.key("url");
  writer.string(session.url.view());
  writer.key("username");
  writer.string(session.username.view());
  writer.key("hasPassword");
  writer.boolean(session.hasPassword);
  writer.key("hasTotp");
  writer.boolean(session.hasTotp);
  writer.key("totpCode");
  if (session.totpCode) {
    writer.string(session.totpCode->view());
  } else {
    writer.null();
  }
  writer.key("totpRemaining");
  if (session.totpRemaining) {
    writer.unsigned_integer(*session.totpRemaining);
  } else {
    writer.null();
  }
  writer.key("isTwoStepFlow");
  writer.boolean(session.isTwoStepFlow);
  writer.key("targetWindowTitle");
  writer.string(session.targetWindowTitle);
  writer.end_object();
}

WindowConfig login_assist_window_config() {
  WindowConfig config;
  config.label = std::string(kLoginAssistWindow);
  config.page = "assist.html";
  config.title = "Korvala Login Assist";
  config.width = config.min_width = 460;
  config.height = config.min_height = 196;
  config.x = 48;
  config.y = 56;
  config.resizable = false;
  config.decorations = false;
  config.always_on_top = true;
  config.skip_taskbar = true;
  config.accepts_focus = false;
  return config;
}

Expected<void, std::string> open_login_assist_window(AppHandle& app) {
  if (app.has_window(kLoginAssistWindow)) {
    (void)app.show_without_focus(kLoginAssistWindow);
    app.emit_event(kAssistSessionUpdatedEvent, "null");
    style_assist_window(app);
    return {};
  }
  // A newly made page reads the session itself once it has loaded.
  if (auto created = app.create_window(login_assist_window_config()); !created) {
    return unexpected(std::string(kOpenAssistFailedPrefix) + created.error());
  }
  style_assist_window(app);
  return {};
}

void move_assist_window_by(AppHandle& app, std::int32_t dx, std::int32_t dy) {
  if (!app.has_window(kLoginAssistWindow)) return;
  std::optional<PhysicalPosition> position = app.window_position(kLoginAssistWindow);
  if (!position) return;
  (void)app.set_window_position(kLoginAssistWindow, PhysicalPosition{clamped_sum(position->x, dx),
                                                                     clamped_sum(position->y, dy)});
}

std::optional<ActiveLoginAssistSession> get_active_login_assist_cmd(AppSessionState& state,
                                                                    TargetWindows& windows) {
  std::optional<Uuid> id;
  {
    std::lock_guard lock(state.active_assist_item_mutex);
    id = state.active_assist_item;
  }
  if (!id) return std::nullopt;

  VaultEngineHandle engine = current_vault_engine(state);
  // An unlock holds the engine's lock through its key derivation; a poll asks first and
  // does not wait behind it.
  if (!vault_engine_is_unlocked(engine)) return std::nullopt;
  auto item = get_item_with_secret(*engine, *id);
  if (!item) return std::nullopt;

  ActiveLoginAssistSession session;
  session.itemId = uuid_to_lower_text(item->summary.id);
  session.title = item->summary.title;
  session.domainHost = item->summary.title;
  session.url = SecretText(item->summary.primaryURL.value_or(std::string()));
  std::optional<SmartLoginAction> action = build_smart_login_action(item->summary, item->secret);
  if (action) {
    if (auto* web = std::get_if<WebLoginAction>(&*action)) {
      session.domainHost = web->domainHost;
      session.url = std::move(web->url);
      session.isTwoStepFlow = web->isTwoStepFlow;
    }
  }
  session.username = details_primary_text(item->secret);
  session.hasPassword = !item->secret.password.empty();
  if (item->secret.totpSecret) {
    if (auto snapshot = totp_now(item->secret.totpSecret->view(), now_unix_secs())) {
      session.hasTotp = true;
      session.totpCode = std::move(snapshot->code);
      session.totpRemaining = snapshot->secondsRemaining;
    }
  }
  // Where no target can be trusted there is none to name; a fill says why.
  if (auto target = windows.last_target_window(); target && *target) {
    session.targetWindowTitle = (*target)->title;
  }
  return session;
}

void close_login_assist_cmd(AppSessionState& state, AppHandle& app) {
  {
    std::lock_guard lock(state.active_assist_item_mutex);
    state.active_assist_item.reset();
  }
  app.close_window(kLoginAssistWindow);
}

CommandResult move_assist_window_by_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(dx, args.int32("dx"));
  KORVALA_TRY(dy, args.int32("dy"));
  move_assist_window_by(context.app, dx, dy);
  return SecretText("null");
}

CommandResult get_active_login_assist_cmd_entry(const CommandArgs&, CommandContext& context) {
  std::optional<ActiveLoginAssistSession> session =
      get_active_login_assist_cmd(*context.state, context.services.target_windows);
  SecretText out;
  if (!session) {
    out = SecretText("null");
    return out;
  }
  json::Writer writer(out);
  write_active_login_assist_session(writer, *session);
  return out;
}

CommandResult close_login_assist_cmd_entry(const CommandArgs&, CommandContext& context) {
  close_login_assist_cmd(*context.state, context.app);
  return SecretText("null");
}

}  // namespace korvala::desktop
