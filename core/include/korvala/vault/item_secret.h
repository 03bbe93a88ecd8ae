// The sealed half of an item, decrypted only on demand: password, TOTP secret, notes,
// details, custom fields and password history, and the summary-and-secret pair.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/vault/item_details.h"
#include "korvala/vault/item_summary.h"
#include "korvala/vault/uuid.h"

namespace korvala {

enum class CustomFieldKind : std::uint8_t {
  Concealed,
  Text,
  Url,
  Multiline,
};
inline constexpr std::size_t custom_field_kind_count = 4;
inline constexpr std::array<std::string_view, custom_field_kind_count> custom_field_kind_names = {
    "concealed",
    "text",
    "url",
    "multiline",
};
std::string_view custom_field_kind_name(CustomFieldKind kind) noexcept;
std::optional<CustomFieldKind> custom_field_kind_from_name(std::string_view name) noexcept;

// All four fields are required when read.
struct PasswordHistoryEntry {
  Uuid id{};
  SecretText previousPassword;
  double changedAt = 0;
  SecretText reason;

  friend bool operator==(const PasswordHistoryEntry&, const PasswordHistoryEntry&) = default;
};
inline constexpr std::array<std::string_view, 4> password_history_entry_fields = {
    "id",
    "previousPassword",
    "changedAt",
    "reason",
};
inline constexpr std::string_view password_history_entry_expecting = "struct PasswordHistoryEntry";
// The reasons the program writes: a save that changes the password, and the merge of a
// synced copy.
inline constexpr std::string_view password_history_reason_before_change =
    "Tự động lưu trước khi đổi";
inline constexpr std::string_view password_history_reason_sync_merge = "Gộp xung đột đồng bộ";

// All four fields are required when read.
struct CustomSecretField {
  Uuid id{};
  SecretText label;
  SecretText value;
  CustomFieldKind kind = CustomFieldKind::Concealed;

  friend bool operator==(const CustomSecretField&, const CustomSecretField&) = default;
};
inline constexpr std::array<std::string_view, 4> custom_secret_field_fields = {
    "id",
    "label",
    "value",
    "kind",
};
inline constexpr std::string_view custom_secret_field_expecting = "struct CustomSecretField";

// `details` is required when read; the other member defaults are the missing-key values.
struct VaultItemSecret {
  SecretText password;
  std::optional<SecretText> totpSecret;
  SecretText notes;
  ItemDetails details;
  std::vector<CustomSecretField> customFields;
  std::vector<PasswordHistoryEntry> passwordHistory;  // newest first

  friend bool operator==(const VaultItemSecret&, const VaultItemSecret&) = default;
};
inline constexpr std::array<std::string_view, 6> vault_item_secret_fields = {
    "password", "totpSecret", "notes", "details", "customFields", "passwordHistory",
};
inline constexpr std::string_view vault_item_secret_expecting = "struct VaultItemSecret";

// Both fields are required when read.
struct FullVaultItem {
  VaultItemSummary summary;
  VaultItemSecret secret;

  friend bool operator==(const FullVaultItem&, const FullVaultItem&) = default;
};
inline constexpr std::array<std::string_view, 2> full_vault_item_fields = {"summary", "secret"};
inline constexpr std::string_view full_vault_item_expecting = "struct FullVaultItem";

// The item's main account text (its user name for auto-type, the CLI bridge, exports):
// a copy of one field of the details, chosen by the variant alone. A social-media
// record with an empty handle gives its registered e-mail; a secure note gives "".
SecretText details_primary_text(const VaultItemSecret& secret);

}  // namespace korvala
