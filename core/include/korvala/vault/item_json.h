// The one JSON form of the item model: readers (JSON text or bytes, a parsed value, or a
// pull reader positioned on the value) and writers (compact or indented, by the writer's
// style) for summaries, secrets, details and their records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "korvala/json/codec.h"
#include "korvala/json/json_error.h"
#include "korvala/json/reader.h"
#include "korvala/json/value.h"
#include "korvala/json/writer.h"
#include "korvala/vault/item_details.h"
#include "korvala/vault/item_secret.h"
#include "korvala/vault/item_summary.h"
#include "korvala/vault/uuid.h"

namespace korvala {

using json::JsonError;

// --- Timestamps and identifiers -------------------------------------------------------

// Whole values (within 0.000001, up to 2^63 in magnitude) as integers, 2^63 as 2^63 - 1,
// a non-finite value as null, anything else as the shortest round-trip decimal.
void serialize_timestamp_ms(double value, json::Writer& writer);
// A JSON number (finite) or an RFC 3339 string; anything else names "a milliseconds
// timestamp number or ISO-8601 string".
Expected<double, JsonError> deserialize_timestamp_ms(json::Reader& reader);
Expected<double, JsonError> deserialize_timestamp_ms_from_value(const json::Value& value);

// 36 upper-case characters with hyphens.
void serialize_uuid_upper(const Uuid& id, json::Writer& writer);
// A string in any standard UUID text form, digits of either case.
Expected<Uuid, JsonError> deserialize_uuid_text(json::Reader& reader);

// --- Enumerations: the name as a string, or {"name": null} when read --------------------

void serialize_item_category(ItemCategory category, json::Writer& writer);
void serialize_dependency_relation(DependencyRelation relation, json::Writer& writer);
void serialize_custom_field_kind(CustomFieldKind kind, json::Writer& writer);
// Writes the member "engine" with the engine's text into an object being written.
void serialize_database_engine(DatabaseEngine engine, json::Writer& writer);

Expected<ItemCategory, JsonError> item_category_from_value(const json::Value& value);
Expected<DependencyRelation, JsonError> dependency_relation_from_value(const json::Value& value);
Expected<CustomFieldKind, JsonError> custom_field_kind_from_value(const json::Value& value);
Expected<DatabaseEngine, JsonError> database_engine_from_value(const json::Value& value);

// --- Summary (plain memory: summaries stay decrypted while the vault is open) ------------

// Position 0 to 17 of the field named `key`, or nullopt for a key to be passed over.
std::optional<std::size_t> vault_item_summary_field(std::string_view key);

void serialize_vault_item_summary(const VaultItemSummary& summary, json::Writer& writer);
void serialize_attachment_meta(const VaultAttachmentMeta& meta, json::Writer& writer);
void serialize_dependency_link(const AccountDependencyLink& link, json::Writer& writer);
std::string vault_item_summary_json(const VaultItemSummary& summary,
                                    json::Writer::Style style = json::Writer::Style::Compact);

// Whole-input readers: the value, then only white space. Text and bytes are read alike.
Expected<VaultItemSummary, JsonError> deserialize_vault_item_summary(std::string_view text);
Expected<VaultItemSummary, JsonError> deserialize_vault_item_summary(
    std::span<const std::uint8_t> bytes);
Expected<VaultItemSummary, JsonError> vault_item_summary_from_value(const json::Value& value);
Expected<VaultAttachmentMeta, JsonError> deserialize_attachment_meta(std::string_view text);
Expected<AccountDependencyLink, JsonError> deserialize_dependency_link(std::string_view text);
// The `attachments` and `links` lists of a summary, from a parsed value.
Expected<std::vector<VaultAttachmentMeta>, JsonError> attachment_meta_from_value(
    const json::Value& value);
Expected<std::vector<AccountDependencyLink>, JsonError> dependency_link_from_value(
    const json::Value& value);

// --- Secret (wiping memory throughout) ----------------------------------------------------

// Position 0 to 5 of the field named `key`, or nullopt for a key to be passed over.
std::optional<std::size_t> vault_item_secret_field(std::string_view key);

void serialize_vault_item_secret(const VaultItemSecret& secret, json::Writer& writer);
SecretText vault_item_secret_json(const VaultItemSecret& secret,
                                  json::Writer::Style style = json::Writer::Style::Compact);
Expected<VaultItemSecret, JsonError> deserialize_vault_item_secret(std::string_view text);
Expected<VaultItemSecret, JsonError> deserialize_vault_item_secret(
    std::span<const std::uint8_t> bytes);
Expected<VaultItemSecret, JsonError> vault_item_secret_from_value(const json::Value& value);
// The `passwordHistory` and `customFields` lists and one kind, from a parsed value.
Expected<std::vector<PasswordHistoryEntry>, JsonError> password_history_entry_from_value(
    const json::Value& value);
Expected<std::vector<CustomSecretField>, JsonError> custom_secret_field_from_value(
    const json::Value& value);

// --- Summary and secret together; a list of them is the JSON backup ---------------------

void serialize_full_vault_item(const FullVaultItem& item, json::Writer& writer);
void serialize_full_vault_items(const std::vector<FullVaultItem>& items, json::Writer& writer);
SecretText full_vault_items_json(const std::vector<FullVaultItem>& items,
                                 json::Writer::Style style = json::Writer::Style::Indented);
Expected<FullVaultItem, JsonError> deserialize_full_vault_item(std::string_view text);
Expected<FullVaultItem, JsonError> full_vault_item_from_value(const json::Value& value);
Expected<std::vector<FullVaultItem>, JsonError> deserialize_full_vault_items(std::string_view text);
Expected<std::vector<FullVaultItem>, JsonError> full_vault_items_from_value(
    const json::Value& value);

// --- Details: {"<variant>": {"_0": record}}, a secure note {"secureNote": {}} ------------

void serialize_item_details(const ItemDetails& details, json::Writer& writer);
// The same into an indented writer positioned where the details value belongs; writing
// into memory cannot fail.
void serialize_item_details_pretty(const ItemDetails& details, json::Writer& writer);
Expected<ItemDetails, JsonError> deserialize_item_details(std::string_view text);
Expected<ItemDetails, JsonError> item_details_from_value(const json::Value& value);

// Each details record is written as one object with every key, into the caller's writer.
void serialize_login_details(const LoginDetails& details, json::Writer& writer);
void serialize_hosting_details(const HostingDetails& details, json::Writer& writer);
void serialize_server_ssh_details(const ServerSSHDetails& details, json::Writer& writer);
void serialize_database_details(const DatabaseDetails& details, json::Writer& writer);
void serialize_social_media_details(const SocialMediaDetails& details, json::Writer& writer);
void serialize_api_env_details(const ApiEnvDetails& details, json::Writer& writer);
void serialize_bank_card_details(const BankCardDetails& details, json::Writer& writer);
void serialize_crypto_wallet_details(const CryptoWalletDetails& details, json::Writer& writer);
void serialize_identity_doc_details(const IdentityDocDetails& details, json::Writer& writer);
void serialize_wifi_details(const WifiDetails& details, json::Writer& writer);
void serialize_software_license_details(const SoftwareLicenseDetails& details,
                                        json::Writer& writer);

Expected<LoginDetails, JsonError> deserialize_login_details(std::string_view text);
Expected<LoginDetails, JsonError> login_details_from_value(const json::Value& value);
Expected<HostingDetails, JsonError> deserialize_hosting_details(std::string_view text);
Expected<HostingDetails, JsonError> hosting_details_from_value(const json::Value& value);
Expected<ServerSSHDetails, JsonError> deserialize_server_ssh_details(std::string_view text);
Expected<ServerSSHDetails, JsonError> server_ssh_details_from_value(const json::Value& value);
Expected<DatabaseDetails, JsonError> deserialize_database_details(std::string_view text);
Expected<DatabaseDetails, JsonError> database_details_from_value(const json::Value& value);
Expected<SocialMediaDetails, JsonError> deserialize_social_media_details(std::string_view text);
Expected<SocialMediaDetails, JsonError> social_media_details_from_value(const json::Value& value);
Expected<std::vector<BackupCodeItem>, JsonError> deserialize_backup_code_items(
    std::string_view text);
Expected<std::vector<BackupCodeItem>, JsonError> backup_code_items_from_value(
    const json::Value& value);
Expected<ApiEnvDetails, JsonError> deserialize_api_env_details(std::string_view text);
Expected<ApiEnvDetails, JsonError> api_env_details_from_value(const json::Value& value);
Expected<EnvVarPair, JsonError> deserialize_env_var_pair(std::string_view text);
Expected<EnvVarPair, JsonError> env_var_pair_from_value(const json::Value& value);
Expected<BankCardDetails, JsonError> deserialize_bank_card_details(std::string_view text);
Expected<BankCardDetails, JsonError> bank_card_details_from_value(const json::Value& value);
Expected<CryptoWalletDetails, JsonError> deserialize_crypto_wallet_details(std::string_view text);
Expected<CryptoWalletDetails, JsonError> crypto_wallet_details_from_value(const json::Value& value);
Expected<IdentityDocDetails, JsonError> deserialize_identity_doc_details(std::string_view text);
Expected<IdentityDocDetails, JsonError> identity_doc_details_from_value(const json::Value& value);
Expected<WifiDetails, JsonError> deserialize_wifi_details(std::string_view text);
Expected<WifiDetails, JsonError> wifi_details_from_value(const json::Value& value);
Expected<SoftwareLicenseDetails, JsonError> deserialize_software_license_details(
    std::string_view text);
Expected<SoftwareLicenseDetails, JsonError> software_license_details_from_value(
    const json::Value& value);

}  // namespace korvala

// Codecs, so other records (the vault file's envelope, command results) can hold these
// types as fields: json::required<&Envelope::summary>("summary") and the like.
namespace korvala::json {

#define KORVALA_ITEM_JSON_CODEC(Type)                                 \
  template <>                                                         \
  struct Codec<Type> {                                                \
    static Expected<void, JsonError> read(Reader& reader, Type& out); \
    static void write(Writer& writer, const Type& value);             \
  }

KORVALA_ITEM_JSON_CODEC(Uuid);
KORVALA_ITEM_JSON_CODEC(ItemCategory);
KORVALA_ITEM_JSON_CODEC(DependencyRelation);
KORVALA_ITEM_JSON_CODEC(CustomFieldKind);
KORVALA_ITEM_JSON_CODEC(DatabaseEngine);
KORVALA_ITEM_JSON_CODEC(VaultAttachmentMeta);
KORVALA_ITEM_JSON_CODEC(AccountDependencyLink);
KORVALA_ITEM_JSON_CODEC(VaultItemSummary);
KORVALA_ITEM_JSON_CODEC(PasswordHistoryEntry);
KORVALA_ITEM_JSON_CODEC(CustomSecretField);
KORVALA_ITEM_JSON_CODEC(VaultItemSecret);
KORVALA_ITEM_JSON_CODEC(FullVaultItem);
KORVALA_ITEM_JSON_CODEC(ItemDetails);
KORVALA_ITEM_JSON_CODEC(LoginDetails);
KORVALA_ITEM_JSON_CODEC(HostingDetails);
KORVALA_ITEM_JSON_CODEC(ServerSSHDetails);
KORVALA_ITEM_JSON_CODEC(DatabaseDetails);
KORVALA_ITEM_JSON_CODEC(SocialMediaDetails);
KORVALA_ITEM_JSON_CODEC(BackupCodeItem);
KORVALA_ITEM_JSON_CODEC(ApiEnvDetails);
KORVALA_ITEM_JSON_CODEC(EnvVarPair);
KORVALA_ITEM_JSON_CODEC(BankCardDetails);
KORVALA_ITEM_JSON_CODEC(CryptoWalletDetails);
KORVALA_ITEM_JSON_CODEC(IdentityDocDetails);
KORVALA_ITEM_JSON_CODEC(WifiDetails);
KORVALA_ITEM_JSON_CODEC(SoftwareLicenseDetails);

#undef KORVALA_ITEM_JSON_CODEC

// Timestamps are doubles, so they take this codec by name: json::defaulted<&X::at,
// TimestampCodec>(...).
struct TimestampCodec {
  static Expected<void, JsonError> read(Reader& reader, double& out);
  static void write(Writer& writer, double value);
};

}  // namespace korvala::json
