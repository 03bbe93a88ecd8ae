// The bridge's answers: which item a query picks, what of it is sent, and the error
// texts korvi prints. Engine failures read as an empty vault or an unreadable item.
#include "korvala/platform/ipc_vault_handler.h"

#include <span>
#include <string>
#include <variant>

#include "ipc_text.h"
#include "korvala/tools/totp.h"
#include "korvala/unicode/unicode.h"
#include "korvala/vault/item_store.h"
#include "korvala/vault/search.h"
#include "korvala/vault/summary_query.h"

namespace korvala::platform {

namespace {

// Answers one bridge request from whichever vault is current at that moment. The handler refuses
// when there is no vault or it is locked, then dispatches on the action's kind. A secret or SSH
// request ranks item summaries, takes the single best one and only then reads that item's secret
// by id, while an environment request merges the variables of all matching items. The
// engine-backed vault ranks under the engine's lock and the base class ranks a copied listing; the
// two have to agree on the winner.
KorviIPCResponse served() {
  KorviIPCResponse response;
  response.ok = true;
  return response;
}

KorviIPCResponse ping(BridgeVault& vault) {
  KorviIPCResponse response = served();
  // Only the file name is sent, not its directory. A path without one, such as an empty path, gets
  // the fixed name instead.
  const auto name = vault.vault_path().filename();
  response.title = name.empty() ? std::string("Personal.krvault") : name.string();
  return response;
}

KorviIPCResponse fetch_secret(BridgeVault& vault, const KorviIPCAction& action, std::uint64_t now) {
  // No category is given, so an item of any kind may win.
  const auto found = vault.best_match(action.query, std::nullopt);
  if (!found) return KorviIPCResponse::failure("No vault item matched '" + action.query + "'.");
  // Choosing and reading are separate calls, so an item can be found and still not be readable;
  // that case has its own error text.
  const auto item = vault.get_item_with_secret(found->id);
  if (!item) return KorviIPCResponse::failure("Failed to decrypt item.");
  KorviIPCResponse response = served();
  response.title = item->summary.title;
  response.username = details_primary_text(item->secret);
  response.secretValue = item->secret.password;
  // A code is made only if the request asks for it and the item stores a TOTP secret.
  if (action.include_totp && item->secret.totpSecret) {
    // A TOTP secret that yields no code is no error: the code is just absent.
    if (auto snapshot = totp_now(item->secret.totpSecret->view(), now))
      response.totpCode = std::move(snapshot->code);
  }
  return response;
}

KorviIPCResponse fetch_ssh(BridgeVault& vault, const KorviIPCAction& action) {
  const auto found = vault.best_match(action.query, ItemCategory::ServerSsh);
  if (!found)
    return KorviIPCResponse::failure("No Server/VPS SSH item matched '" + action.query + "'.");
  const auto item = vault.get_item_with_secret(found->id);
  if (!item) return KorviIPCResponse::failure("Failed to decrypt SSH item.");
  // The summary's category and the kind of details held in the secret are separate data, so the
  // details are checked again before any SSH field is read.
  const auto* ssh = std::get_if<ServerSSHDetails>(&item->secret.details);
  if (ssh == nullptr) return KorviIPCResponse::failure("Selected item is not an SSH server.");
  // Sent as stored; the sudo password, key passphrase and fingerprint stay behind.
  KorviIPCResponse response = served();
  response.title = item->summary.title;
  response.sshHost = ssh->host;
  response.sshPort = ssh->port;
  response.sshUser = ssh->username;
  response.sshJumpHost = ssh->jumpHost;
  response.sshPrivateKeyPem = ssh->privateKeyPEM;
  return response;
}

KorviIPCResponse fetch_env(BridgeVault& vault, const KorviIPCAction& action) {
  // The slug is trimmed and lower-cased on both sides, so " Web-App " finds an item stored as
  // "web-app".
  const std::string needle = unicode::to_lower(unicode::trim_white_space(action.project_slug));
  std::vector<std::pair<std::string, SecretText>> vars;
  bool found_any = false;
  auto api_env_items = vault.list_category(ItemCategory::ApiEnv);
  // A listing that fails is treated as an empty one and ends in the "No API & .env item" error
  // below.
  if (!api_env_items) api_env_items.emplace();
  for (const auto& summary : *api_env_items) {
    const std::string slug =
        unicode::to_lower(unicode::trim_white_space(summary.projectSlug.value_or("")));
    // An empty slug takes every item of the category. Otherwise the item's slug must be equal or
    // its title must contain the text: "web" picks the title "Company Web", but not an item titled
    // "Shop" with the slug "web-app".
    const bool matches = needle.empty() || slug == needle ||
                         unicode::to_lower(summary.title).find(needle) != std::string::npos;
    if (!matches) continue;
    const auto secret = vault.get_item_secret(summary.id);
    // An unreadable item is passed over, so one bad item does not cost the caller the variables of
    // the others.
    if (!secret) continue;
    const auto* env = std::get_if<ApiEnvDetails>(&secret->details);
    if (env == nullptr) continue;
    // Without a requested environment the items of all environments are merged. The comparison
    // ignores case for ASCII letters only.
    if (action.environment && !ascii_iequals(env->environment.view(), *action.environment))
      continue;
    // Items later in list order overwrite the keys of earlier ones.
    for (const auto& pair : env->envVars) {
      // Trimming serves only to detect a blank key; a key that is kept is stored with its spaces
      // as written.
      if (unicode::trim_white_space(pair.key.view()).empty()) continue;
      put_env_var(vars, pair.key.view(), pair.value.view());
    }
    // Set even for an item with no variables, so a match with nothing in it is a success with an
    // empty list.
    found_any = true;
  }
  if (!found_any) {
    return KorviIPCResponse::failure("No API & .env item found matching project slug '" +
                                     action.project_slug + "'.");
  }
  KorviIPCResponse response = served();
  response.envVars = std::move(vars);
  return response;
}

class EngineBridgeVault : public BridgeVault {
 public:
  // The handle must not be null, as the methods dereference it unchecked; engine_bridge_vault sees
  // to that.
  explicit EngineBridgeVault(VaultEngineHandle engine) : engine_(std::move(engine)) {}
  bool is_unlocked() override { return is_vault_unlocked(*engine_); }
  std::filesystem::path vault_path() override { return engine_->path(); }
  std::optional<std::vector<VaultItemSummary>> list_summaries() override {
    auto listed = korvala::list_summaries(*engine_, false);
    if (!listed) return std::nullopt;
    return std::move(*listed);
  }
  std::optional<FullVaultItem> get_item_with_secret(const Uuid& id) override {
    auto item = korvala::get_item_with_secret(*engine_, id);
    if (!item) return std::nullopt;
    return std::move(*item);
  }
  std::optional<VaultItemSecret> get_item_secret(const Uuid& id) override {
    auto secret = korvala::get_item_secret(*engine_, id);
    if (!secret) return std::nullopt;
    return std::move(*secret);
  }

  // The same item as searching the listing, found by the core's query in one pass over
  // the cached summaries under the engine's lock, copying only the winner.
  std::optional<VaultItemSummary> best_match(std::string_view query,
                                             std::optional<ItemCategory> category) override {
    const std::string scope =
        category ? "category:" + std::string(item_category_name(*category)) : "all";
    SummaryQuery summary_query;
    summary_query.scope = scope;
    summary_query.query = query;
    summary_query.order = ListSortMode::Recent;
    summary_query.now_millis = now_unix_millis();
    auto found = first_vault_summary(*engine_, summary_query);
    if (!found) return std::nullopt;
    return std::move(*found);
  }

  std::optional<std::vector<VaultItemSummary>> list_category(ItemCategory category) override {
    const std::string scope = "category:" + std::string(item_category_name(category));
    SummaryQuery summary_query;
    summary_query.scope = scope;
    summary_query.order = std::nullopt;  // the list order
    summary_query.now_millis = now_unix_millis();
    auto listed = query_vault_summaries(*engine_, summary_query);
    if (!listed) return std::nullopt;
    return std::move(listed->items);
  }

 private:
  VaultEngineHandle engine_;
};

}  // namespace

// The plain way to the same answer, for a vault that offers only a listing: filter by category,
// search, take the first. A change in ranking must be made here and in the override alike.
std::optional<VaultItemSummary> BridgeVault::best_match(std::string_view query,
                                                        std::optional<ItemCategory> category) {
  auto listed = list_summaries();
  if (!listed) return std::nullopt;
  std::vector<VaultItemSummary> kept;
  for (auto& summary : *listed)
    if (!category || summary.category == *category) kept.push_back(std::move(summary));
  auto found = search_summaries(kept, query, ListSortMode::Recent);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::optional<std::vector<VaultItemSummary>> BridgeVault::list_category(ItemCategory category) {
  auto listed = list_summaries();
  if (!listed) return std::nullopt;
  std::vector<VaultItemSummary> kept;
  for (auto& summary : *listed)
    if (summary.category == category) kept.push_back(std::move(summary));
  return kept;
}

std::optional<std::size_t> best_match_index(std::span<const VaultItemSummary* const> candidates,
                                            std::string_view query, std::size_t items_per_thread) {
  return first_search_hit(candidates, query, ListSortMode::Recent, items_per_thread);
}

// A null engine gives a null vault, which the handler reports as locked.
std::shared_ptr<BridgeVault> engine_bridge_vault(VaultEngineHandle engine) {
  if (!engine) return nullptr;
  return std::make_shared<EngineBridgeVault>(std::move(engine));
}

VaultBridgeHandler::VaultBridgeHandler(std::function<std::shared_ptr<BridgeVault>()> current_vault,
                                       std::function<std::uint64_t()> now_unix_secs)
    : current_vault_(std::move(current_vault)), now_unix_secs_(std::move(now_unix_secs)) {}

KorviIPCResponse VaultBridgeHandler::handle(const KorviIPCRequest& request) {
  // The vault is asked for on each request, and the shared pointer keeps it alive until the answer
  // is built, even if another one becomes current meanwhile.
  const std::shared_ptr<BridgeVault> vault = current_vault_();
  // This comes before the dispatch, so even a ping fails while the vault is locked.
  if (!vault || !vault->is_unlocked())
    return KorviIPCResponse::failure("Korvala vault is currently locked. Unlock Korvala first.");
  switch (request.action.kind) {
    case KorviIPCAction::Kind::Ping:
      return ping(*vault);
    case KorviIPCAction::Kind::FetchSecret:
      // The clock is read for this action alone, as only a TOTP code depends on it.
      return fetch_secret(*vault, request.action, now_unix_secs_());
    case KorviIPCAction::Kind::FetchSsh:
      return fetch_ssh(*vault, request.action);
    case KorviIPCAction::Kind::FetchEnv:
      return fetch_env(*vault, request.action);
  }
  return KorviIPCResponse::failure("Malformed IPC JSON: unknown action");
}

}  // namespace korvala::platform
