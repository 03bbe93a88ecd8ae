// The per-category details block of an item's secret part: one record per category,
// held in the ItemDetails variant. Every text is secret and lives in SecretText.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/vault/uuid.h"

namespace korvala {

// Member defaults are the values a reader gives a missing key.

struct LoginDetails {
  SecretText username;
  std::vector<SecretText> additionalURLs;

  friend bool operator==(const LoginDetails&, const LoginDetails&) = default;
};
inline constexpr std::array<std::string_view, 2> login_details_fields = {
    "username",
    "additionalURLs",
};
inline constexpr std::string_view login_details_expecting = "struct LoginDetails";

struct HostingDetails {
  SecretText providerName;
  SecretText panelType = "cPanel";
  SecretText panelUsername;
  SecretText serverIP;
  std::vector<SecretText> nameservers;
  SecretText ftpHost;
  std::int32_t ftpPort = 21;
  SecretText ftpUsername;
  SecretText ftpPassword;

  friend bool operator==(const HostingDetails&, const HostingDetails&) = default;
};
inline constexpr std::array<std::string_view, 9> hosting_details_fields = {
    "providerName", "panelType", "panelUsername", "serverIP",    "nameservers",
    "ftpHost",      "ftpPort",   "ftpUsername",   "ftpPassword",
};
inline constexpr std::string_view hosting_details_expecting = "struct HostingDetails";
// "cPanel": the panel type of a HostingDetails read without one.
std::string_view default_panel_type() noexcept;

struct ServerSSHDetails {
  SecretText host;
  std::int32_t port = 22;
  SecretText username = "root";
  SecretText sudoPassword;
  SecretText privateKeyPEM;
  SecretText privateKeyPassphrase;
  SecretText publicKeyFingerprint;
  SecretText jumpHost;

  friend bool operator==(const ServerSSHDetails&, const ServerSSHDetails&) = default;
};
inline constexpr std::array<std::string_view, 8> server_ssh_details_fields = {
    "host",
    "port",
    "username",
    "sudoPassword",
    "privateKeyPEM",
    "privateKeyPassphrase",
    "publicKeyFingerprint",
    "jumpHost",
};
inline constexpr std::string_view server_ssh_details_expecting = "struct ServerSSHDetails";

enum class DatabaseEngine : std::uint8_t {
  Postgresql,
  Mysql,
  Mongodb,
  Redis,
  Mariadb,
  Sqlserver,
};
inline constexpr std::size_t database_engine_count = 6;
inline constexpr std::array<std::string_view, database_engine_count> database_engine_names = {
    "postgresql", "mysql", "mongodb", "redis", "mariadb", "sqlserver",
};
// The engine's one text, the same as its JSON form.
std::string_view database_engine_name(DatabaseEngine engine) noexcept;
std::optional<DatabaseEngine> database_engine_from_name(std::string_view name) noexcept;

// `engine` is required when read; its member default only gives the type a value.
struct DatabaseDetails {
  DatabaseEngine engine = DatabaseEngine::Postgresql;
  SecretText host;
  std::int32_t port = 5432;  // whatever the engine
  SecretText databaseName;
  SecretText username;
  SecretText sslMode;
  SecretText readOnlyReplicaHost;

  friend bool operator==(const DatabaseDetails&, const DatabaseDetails&) = default;
};
inline constexpr std::array<std::string_view, 7> database_details_fields = {
    "engine", "host", "port", "databaseName", "username", "sslMode", "readOnlyReplicaHost",
};
inline constexpr std::string_view database_details_expecting = "struct DatabaseDetails";

// `id` and `code` are required when read.
struct BackupCodeItem {
  Uuid id{};
  SecretText code;
  bool isUsed = false;
  std::optional<double> usedAt;

  friend bool operator==(const BackupCodeItem&, const BackupCodeItem&) = default;
};
inline constexpr std::array<std::string_view, 4> backup_code_item_fields = {
    "id",
    "code",
    "isUsed",
    "usedAt",
};
inline constexpr std::string_view backup_code_item_expecting = "struct BackupCodeItem";

struct SocialMediaDetails {
  SecretText platform;
  SecretText handleOrUsername;
  SecretText registeredEmail;
  SecretText recoveryEmail;
  SecretText recoveryPhone;
  std::vector<BackupCodeItem> backupCodes;
  SecretText securityQuestions;
  SecretText oauthProvidersNote;

  friend bool operator==(const SocialMediaDetails&, const SocialMediaDetails&) = default;
};
inline constexpr std::array<std::string_view, 8> social_media_details_fields = {
    "platform",      "handleOrUsername", "registeredEmail",   "recoveryEmail",
    "recoveryPhone", "backupCodes",      "securityQuestions", "oauthProvidersNote",
};
inline constexpr std::string_view social_media_details_expecting = "struct SocialMediaDetails";

// `id`, `key` and `value` are required when read.
struct EnvVarPair {
  Uuid id{};
  SecretText key;
  SecretText value;
  bool isSecret = true;

  friend bool operator==(const EnvVarPair&, const EnvVarPair&) = default;
};
inline constexpr std::array<std::string_view, 4> env_var_pair_fields = {
    "id",
    "key",
    "value",
    "isSecret",
};
inline constexpr std::string_view env_var_pair_expecting = "struct EnvVarPair";

struct ApiEnvDetails {
  SecretText provider;
  SecretText environment = "prod";
  SecretText publicKey;
  SecretText secretKey;
  SecretText webhookSecret;
  SecretText scopes;
  std::vector<EnvVarPair> envVars;

  friend bool operator==(const ApiEnvDetails&, const ApiEnvDetails&) = default;
};
inline constexpr std::array<std::string_view, 7> api_env_details_fields = {
    "provider", "environment", "publicKey", "secretKey", "webhookSecret", "scopes", "envVars",
};
inline constexpr std::string_view api_env_details_expecting = "struct ApiEnvDetails";

struct BankCardDetails {
  SecretText cardholderName;
  SecretText cardNumber;
  SecretText expiryMonthYear;
  SecretText cvv;
  SecretText atmPIN;
  SecretText bankName;

  friend bool operator==(const BankCardDetails&, const BankCardDetails&) = default;
};
inline constexpr std::array<std::string_view, 6> bank_card_details_fields = {
    "cardholderName", "cardNumber", "expiryMonthYear", "cvv", "atmPIN", "bankName",
};
inline constexpr std::string_view bank_card_details_expecting = "struct BankCardDetails";

struct CryptoWalletDetails {
  SecretText networkOrWalletName;
  SecretText publicAddress;
  std::vector<SecretText> seedWords;
  SecretText passphrase25thWord;
  SecretText rawPrivateKey;

  friend bool operator==(const CryptoWalletDetails&, const CryptoWalletDetails&) = default;
};
inline constexpr std::array<std::string_view, 5> crypto_wallet_details_fields = {
    "networkOrWalletName", "publicAddress", "seedWords", "passphrase25thWord", "rawPrivateKey",
};
inline constexpr std::string_view crypto_wallet_details_expecting = "struct CryptoWalletDetails";

struct IdentityDocDetails {
  SecretText documentType = "CCCD";
  SecretText fullName;
  SecretText documentNumber;
  SecretText issueDate;
  SecretText issuingAuthority;
  SecretText address;

  friend bool operator==(const IdentityDocDetails&, const IdentityDocDetails&) = default;
};
inline constexpr std::array<std::string_view, 6> identity_doc_details_fields = {
    "documentType", "fullName", "documentNumber", "issueDate", "issuingAuthority", "address",
};
inline constexpr std::string_view identity_doc_details_expecting = "struct IdentityDocDetails";
// "CCCD": the document type of an IdentityDocDetails read without one.
std::string_view default_document_type() noexcept;

struct WifiDetails {
  SecretText ssid;
  SecretText securityType = "WPA";
  bool isHidden = false;
  SecretText routerAdminURL;
  SecretText routerAdminPassword;

  friend bool operator==(const WifiDetails&, const WifiDetails&) = default;
};
inline constexpr std::array<std::string_view, 5> wifi_details_fields = {
    "ssid", "securityType", "isHidden", "routerAdminURL", "routerAdminPassword",
};
inline constexpr std::string_view wifi_details_expecting = "struct WifiDetails";

struct SoftwareLicenseDetails {
  SecretText softwareName;
  SecretText version;
  SecretText licenseKey;
  SecretText licensedToEmail;
  std::int32_t maxActivations = 1;
  SecretText vendorName;

  friend bool operator==(const SoftwareLicenseDetails&, const SoftwareLicenseDetails&) = default;
};
inline constexpr std::array<std::string_view, 6> software_license_details_fields = {
    "softwareName", "version", "licenseKey", "licensedToEmail", "maxActivations", "vendorName",
};
inline constexpr std::string_view software_license_details_expecting =
    "struct SoftwareLicenseDetails";

// The secure note has no details; its JSON form is an empty object.
struct DetailsUnitMarker {
  friend bool operator==(const DetailsUnitMarker&, const DetailsUnitMarker&) = default;
};

// Exactly one variant is active. The order is fixed and matches ItemCategory: variant k
// pairs with category k. Category and variant are independent values; nothing compares
// them.
using ItemDetails =
    std::variant<LoginDetails, HostingDetails, ServerSSHDetails, DatabaseDetails,
                 SocialMediaDetails, ApiEnvDetails, BankCardDetails, CryptoWalletDetails,
                 IdentityDocDetails, WifiDetails, SoftwareLicenseDetails, DetailsUnitMarker>;
inline constexpr std::size_t item_details_variant_count = 12;
static_assert(std::variant_size_v<ItemDetails> == item_details_variant_count);
// JSON keys of the variants, in variant order.
inline constexpr std::array<std::string_view, item_details_variant_count> item_details_keys = {
    "login",    "hosting",      "serverSSH",   "database", "socialMedia",     "apiEnv",
    "bankCard", "cryptoWallet", "identityDoc", "wifi",     "softwareLicense", "secureNote",
};
// The key under which a record-carrying variant's wrapper holds its record.
inline constexpr std::string_view details_wrapper_key = "_0";

// The JSON key of the active variant.
std::string_view item_details_key(const ItemDetails& details) noexcept;
// The variant whose JSON key equals `key` exactly, as an index, or nothing.
std::optional<std::size_t> item_details_index_from_key(std::string_view key) noexcept;

}  // namespace korvala
