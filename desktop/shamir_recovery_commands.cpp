// Making, saving and using the recovery kit.
#include "shamir_recovery_commands.h"

#include "korvala/common/atomic_file.h"
#include "korvala/crypto/locked_secret.h"
#include "korvala/json/codec.h"
#include "korvala/json/writer.h"
#include "korvala/platform/browsers.h"
#include "korvala/tools/html_text.h"
#include "korvala/unicode/unicode.h"
#include "korvala/vault/vault_engine.h"
#include "path_text.h"
#include "vault_commands.h"

namespace korvala::desktop {

namespace {

// The three entry functions at the end take the arguments out of a command, pass views of them to
// a typed function above and turn its result into JSON text. Making a kit checks the typed
// password against the session's engine, then hands a copy of that engine's master key to the kit
// maker. Saving writes the page first and gives its URL to the opener afterwards. Recovery goes
// the other way: two tokens are combined into the key that opens a new engine, which becomes the
// session's only once the recovery has succeeded. A failure ends the work at that step and comes
// back as text.
constexpr std::size_t kMinimumMasterPasswordLength = 8;
constexpr std::string_view kVerificationFailedText = "Master Password verification failed.";
// The number is written out in this text, so it must change together with
// kMinimumMasterPasswordLength.
constexpr std::string_view kNewPasswordTooShortText =
    "New Master Password must be at least 8 characters.";

// Returns a copy made while the mutex is held, so callers can read the keyfile and check a
// password without keeping other users of the preferences waiting.
AppPreferences copy_preferences(AppSessionState& state) {
  std::lock_guard lock(state.preferences_mutex);
  return state.preferences;
}

// The result carries no value type, so the same return statement fits functions with different
// Expected results.
Unexpected<std::string> vault_failure(const VaultError& error) {
  return unexpected(vault_error_to_string(error));
}

}  // namespace

// --- The kit --------------------------------------------------------------------------------

Expected<ShamirKitResponseDto, std::string> generate_shamir_kit_cmd(
    AppSessionState& state, std::string_view master_password) {
  // Comes before the checks, so an attempt with a wrong password also counts as activity.
  touch_activity(state);
  // One copy supplies both the keyfile path and the vault path, so a change of preferences during
  // the call cannot mix old and new values.
  const AppPreferences preferences = copy_preferences(state);
  KORVALA_TRY(keyfile, read_optional_keyfile(preferences.keyfilePath));
  // The same handle serves the password check and the key copy below, so the key comes from the
  // very engine whose password was checked, even if the session gets another engine in between.
  VaultEngineHandle engine = current_vault_engine(state);
  auto verified = verify_master_password(*engine, master_password, keyfile_view(keyfile));
  // An error means the check could not be carried out; a false value means it ran and the password
  // or keyfile did not match. The two give different texts.
  if (!verified) return vault_failure(verified.error());
  if (!*verified) return unexpected(std::string(kVerificationFailedText));
  auto master_key = copy_master_key(*engine);
  if (!master_key) return vault_failure(master_key.error());
  auto kit = generate_shamir_kit(master_key->bytes(), preferences.vaultPath);
  // Wiped before the kit's result is looked at, so the key copy is gone on the failing path as
  // well as on the good one.
  unlock_and_wipe_secret(*master_key);
  if (!kit) return vault_failure(VaultError(kit.error()));
  return std::move(kit).value();
}

// The JSON is built directly in a SecretText, so the tokens and the page are not gathered in an
// ordinary string on the way.
SecretText serialize_shamir_kit_response(const ShamirKitResponseDto& kit) {
  SecretText json;
  json::Writer writer(json);
  writer.begin_object();
  writer.key("shareTokens");
  writer.begin_array();
  for (const SecretText& token : kit.shareTokens) writer.string(token.view());
  writer.end_array();
  writer.key("printableHtml");
  writer.string(kit.printableHtml.view());
  writer.end_object();
  return json;
}

// --- Saving the page ------------------------------------------------------------------------

FileDialogRequest shamir_kit_dialog_request() {
  FileDialogRequest request;
  request.mode = FileDialogRequest::Mode::Save;
  request.filter_name = "Printable Shamir Digital Will (.html)";
  request.filter_extensions = {"html"};
  request.default_file_name = "Korvala-Shamir-Digital-Will-2of3.html";
  return request;
}

std::string file_url_for_path(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // The error code form does not throw for a file system error; the path is then used as it was
  // given.
  if (error) absolute = path;
  const std::string text = absolute.generic_string();
  std::string url = "file://";
  // A drive path ("C:/…") needs the slash that opens the URL's path.
  if (text.empty() || text.front() != '/') url.push_back('/');
  std::size_t start = 0;
  // The bound includes the size itself: after a trailing slash, start equals the size, the last
  // piece is empty and the loop ends at the break. A leading slash likewise gives an empty first
  // piece.
  while (start <= text.size()) {
    const std::size_t slash = text.find('/', start);
    const std::size_t end = slash == std::string::npos ? text.size() : slash;
    append_percent_encoded(url, std::string_view(text).substr(start, end - start));
    if (slash == std::string::npos) break;
    url.push_back('/');
    start = slash + 1;
  }
  return url;
}

void open_url_in_default_browser(const std::string& url) {
  (void)platform::open_url_in_browser(url, std::nullopt, false);
}

Expected<std::optional<std::string>, std::string> save_shamir_html_dialog(
    FileDialogProvider& dialogs, std::string_view printable_html, const UrlOpener& open_url) {
  const std::optional<std::filesystem::path> chosen =
      dialogs.choose_file_modal(shamir_kit_dialog_request());
  // Cancelling is a success without a path, not an error, and nothing is written or opened.
  if (!chosen) return std::optional<std::string>();
  // Must finish before the URL is handed on, since the browser reads the file from disk; a failed
  // write returns here and opens nothing.
  KORVALA_TRY_VOID(write_file_atomically(*chosen, printable_html));
  // An empty opener is allowed: the page is then saved without being shown.
  if (open_url) open_url(file_url_for_path(*chosen));
  return std::optional<std::string>(path_to_text(*chosen));
}

// --- Recovery -------------------------------------------------------------------------------

Expected<SessionBootstrapDto, std::string> recover_vault_with_shamir_cmd(
    AppSessionState& state, std::string_view vault_path, std::string_view share_one,
    std::string_view share_two, std::string_view new_master_password) {
  // Counts code points, not bytes: eight "é" pass, while seven fail although they take 14 bytes in
  // UTF-8. It runs first, so a short password is refused before the tokens are parsed or the
  // keyfile is read.
  if (unicode::count_code_points(new_master_password) < kMinimumMasterPasswordLength) {
    return unexpected(std::string(kNewPasswordTooShortText));
  }
  auto one = parse_share_token(share_one);
  if (!one) return unexpected(crypto_error_display(one.error()));
  auto two = parse_share_token(share_two);
  if (!two) return unexpected(crypto_error_display(two.error()));
  // This keyfile goes with the new password into the rewritten slot; the shares alone supply the
  // key that opens the vault.
  KORVALA_TRY(keyfile, read_preferences_keyfile(state));
  // A separate engine does the work, so each early return below leaves the session's own engine in
  // place. White space around the typed path is dropped.
  VaultEngineHandle engine =
      new_vault_engine_handle(path_from_text(unicode::trim_white_space(vault_path)));
  auto key = shamir_combine(*one, *two);
  if (!key) return vault_failure(VaultError(key.error()));
  auto recovered =
      recover_with_master_key(*engine, key->bytes(), new_master_password, keyfile_view(keyfile));
  // As when making a kit, the wipe comes before the check so that both outcomes pass through it.
  unlock_and_wipe_secret(*key);
  if (!recovered) return vault_failure(recovered.error());
  // The swap must come before the bootstrap is built, because that is made from the session state
  // and has to find the recovered engine there.
  replace_engine(state, std::move(engine));
  return build_session_bootstrap(state);
}

// --- Dispatcher wrappers --------------------------------------------------------------------

CommandResult generate_shamir_kit_cmd_entry(const CommandArgs& args, CommandContext& context) {
  // The secret stays in this local for the whole call below, which receives only a view of it.
  KORVALA_TRY(master_password, args.secret_text("masterPassword"));
  KORVALA_TRY(kit, generate_shamir_kit_cmd(*context.state, master_password.view()));
  return serialize_shamir_kit_response(kit);
}

CommandResult save_shamir_html_dialog_entry(const CommandArgs& args, CommandContext& context) {
  KORVALA_TRY(printable_html, args.secret_text("printableHtml"));
  KORVALA_TRY(saved, save_shamir_html_dialog(context.services.file_dialogs, printable_html.view(),
                                             &open_url_in_default_browser));
  // A cancelled dialog reaches the page as JSON null, a saved file as a JSON string, so the path
  // needs the writer's quoting and escaping.
  if (!saved) return SecretText("null");
  std::string json;
  json::write_json(*saved, json);
  return SecretText(json);
}

CommandResult recover_vault_with_shamir_cmd_entry(const CommandArgs& args,
                                                  CommandContext& context) {
  KORVALA_TRY(vault_path, args.text("vaultPath"));
  KORVALA_TRY(share_one, args.secret_text("shareOne"));
  KORVALA_TRY(share_two, args.secret_text("shareTwo"));
  KORVALA_TRY(new_master_password, args.secret_text("newMasterPassword"));
  KORVALA_TRY(snapshot,
              recover_vault_with_shamir_cmd(*context.state, vault_path, share_one.view(),
                                            share_two.view(), new_master_password.view()));
  return SecretText(serialize_session_bootstrap(snapshot));
}

}  // namespace korvala::desktop
