// The listable half of an item, which stays decrypted while the vault is open: the
// summary record, its attachment descriptions and dependency links, their enumerations
// and the timestamp helpers every item record uses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvala/expected.h"
#include "korvala/vault/uuid.h"

namespace korvala {

// The order is fixed: category k pairs with details variant k.
enum class ItemCategory : std::uint8_t {
  Login,
  Hosting,
  ServerSsh,
  Database,
  SocialMedia,
  ApiEnv,
  BankCard,
  CryptoWallet,
  IdentityDoc,
  Wifi,
  SoftwareLicense,
  SecureNote,
};
inline constexpr std::size_t item_category_count = 12;
inline constexpr std::array<std::string_view, item_category_count> item_category_names = {
    "login",     "hosting",       "server_ssh",   "database", "social_media",     "api_env",
    "bank_card", "crypto_wallet", "identity_doc", "wifi",     "software_license", "secure_note",
};
std::string_view item_category_name(ItemCategory category) noexcept;
// Exact match, letter case included.
std::optional<ItemCategory> item_category_from_name(std::string_view name) noexcept;
// The constant label shown for a category ("Website & App", "Mạng xã hội", ...).
std::string_view category_display_label(ItemCategory category) noexcept;

// How the item holding a link depends on the link's target.
enum class DependencyRelation : std::uint8_t {
  RegisteredEmail,
  RecoveryAccount,
  OauthLogin,
  PaidWithCard,
  HostedOnServer,
  DnsManagedBy,
};
inline constexpr std::size_t dependency_relation_count = 6;
inline constexpr std::array<std::string_view, dependency_relation_count> dependency_relation_names =
    {
        "registered_email", "recovery_account", "oauth_login",
        "paid_with_card",   "hosted_on_server", "dns_managed_by",
};
std::string_view dependency_relation_name(DependencyRelation relation) noexcept;
std::optional<DependencyRelation> dependency_relation_from_name(std::string_view name) noexcept;

// Timestamps are milliseconds since 1970-01-01 UTC as double; optional ones are
// std::optional<double>.

struct VaultAttachmentMeta {
  Uuid id{};
  std::string fileName;
  std::string mimeType;
  std::uint64_t byteSize = 0;
  std::string sha256Hex;
  double createdAt = 0;  // a reader without the key takes now_unix_millis()

  friend bool operator==(const VaultAttachmentMeta&, const VaultAttachmentMeta&) = default;
};
inline constexpr std::array<std::string_view, 6> vault_attachment_meta_fields = {
    "id", "fileName", "mimeType", "byteSize", "sha256Hex", "createdAt",
};
inline constexpr std::string_view vault_attachment_meta_expecting = "struct VaultAttachmentMeta";

// One edge of the dependency graph: the item holding it depends on `targetItemID`.
struct AccountDependencyLink {
  Uuid id{};
  Uuid targetItemID{};
  DependencyRelation relation = DependencyRelation::RegisteredEmail;
  std::string note;

  friend bool operator==(const AccountDependencyLink&, const AccountDependencyLink&) = default;
};
inline constexpr std::array<std::string_view, 4> account_dependency_link_fields = {
    "id",
    "targetItemID",
    "relation",
    "note",
};
inline constexpr std::string_view account_dependency_link_expecting =
    "struct AccountDependencyLink";

// Member defaults are the values a reader gives a missing key, except `createdAt` and
// `updatedAt`, which a reader takes from two successive now_unix_millis() readings.
struct VaultItemSummary {
  Uuid id{};
  ItemCategory category = ItemCategory::Login;
  std::string title;
  std::string subtitle;
  std::optional<std::string> primaryURL;
  std::optional<std::string> projectSlug;
  std::optional<std::string> folder;
  std::vector<std::string> tags;
  bool isFavorite = false;
  bool isTrashed = false;
  bool requiresStepUpAuth = false;
  std::optional<double> expiresAt;
  std::int32_t renewalReminderDays = 14;
  std::vector<AccountDependencyLink> links;
  std::vector<VaultAttachmentMeta> attachments;
  std::int64_t revision = 1;
  double createdAt = 0;
  double updatedAt = 0;

  friend bool operator==(const VaultItemSummary&, const VaultItemSummary&) = default;
};
inline constexpr std::array<std::string_view, 18> vault_item_summary_fields = {
    "id",
    "category",
    "title",
    "subtitle",
    "primaryURL",
    "projectSlug",
    "folder",
    "tags",
    "isFavorite",
    "isTrashed",
    "requiresStepUpAuth",
    "expiresAt",
    "renewalReminderDays",
    "links",
    "attachments",
    "revision",
    "createdAt",
    "updatedAt",
};
inline constexpr std::string_view vault_item_summary_expecting = "struct VaultItemSummary";

// The summary of a new item: a fresh version-4 id, the given category and title, every
// other field at its default, createdAt = updatedAt = one now_unix_millis() reading.
// A failing random source is a broken invariant here.
VaultItemSummary new_vault_item_summary(ItemCategory category, std::string title);

// The system clock in whole milliseconds since 1970-01-01 UTC (the part below a
// millisecond dropped), or the test clock set by test_seams::set_clock.
double now_unix_millis();

// Reads an RFC 3339 date-time, also with a 't' or space separator, a 'z', and U+2212 as
// the offset's minus sign. The result is whole milliseconds, cut towards the past. A
// failure reads "invalid ISO-8601 date: " followed by "too short", "invalid character",
// "out of range" or "trailing input".
Expected<double, std::string> parse_timestamp_text(std::string_view text);
inline constexpr std::string_view invalid_timestamp_text_prefix = "invalid ISO-8601 date: ";
// The expectation a timestamp of the wrong JSON type names.
inline constexpr std::string_view timestamp_expecting =
    "a milliseconds timestamp number or ISO-8601 string";

}  // namespace korvala
