// Names of the custom field kinds and the item's main account text.
#include "korvala/vault/item_secret.h"

#include <type_traits>
#include <variant>

#include "korvala/invariant.h"

namespace korvala {

// Turns the kind into an index into custom_field_kind_names, so that array has to follow the
// enumeration's order. The check stops a value cast from a bad number before it could read past
// the array's end.
std::string_view custom_field_kind_name(CustomFieldKind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  check(index < custom_field_kind_count, "CustomFieldKind out of range");
  return custom_field_kind_names[index];
}

// Inverse of custom_field_kind_name: a linear search for an exact, case-sensitive match. An
// unknown name gives nullopt, so the caller decides what that means.
std::optional<CustomFieldKind> custom_field_kind_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < custom_field_kind_count; ++i) {
    if (custom_field_kind_names[i] == name) return static_cast<CustomFieldKind>(i);
  }
  return std::nullopt;
}

// Visits the details variant and picks one field according to the type it holds. The choice is
// made at compile time, and the result is returned by value, so the caller doesn't hold a
// reference into the secret.
SecretText details_primary_text(const VaultItemSecret& secret) {
  return std::visit(
      [](const auto& details) -> SecretText {
        using T = std::decay_t<decltype(details)>;
        if constexpr (std::is_same_v<T, LoginDetails>) {
          return details.username;
        } else if constexpr (std::is_same_v<T, HostingDetails>) {
          return details.panelUsername;
        } else if constexpr (std::is_same_v<T, ServerSSHDetails>) {
          return details.username;
        } else if constexpr (std::is_same_v<T, DatabaseDetails>) {
          return details.username;
        } else if constexpr (std::is_same_v<T, SocialMediaDetails>) {
          // Empty means no character at all: a single blank is a handle.
          return details.handleOrUsername.empty() ? details.registeredEmail
                                                  : details.handleOrUsername;
        } else if constexpr (std::is_same_v<T, ApiEnvDetails>) {
          return details.publicKey;
        } else if constexpr (std::is_same_v<T, BankCardDetails>) {
          return details.cardNumber;
        } else if constexpr (std::is_same_v<T, CryptoWalletDetails>) {
          return details.publicAddress;
        } else if constexpr (std::is_same_v<T, IdentityDocDetails>) {
          return details.documentNumber;
        } else if constexpr (std::is_same_v<T, WifiDetails>) {
          return details.ssid;
        } else if constexpr (std::is_same_v<T, SoftwareLicenseDetails>) {
          return details.licensedToEmail;
        } else {
          // Makes the last branch stand for the payload-free marker alone. A new alternative added
          // to the variant without its own branch fails to compile here instead of quietly giving
          // an empty text.
          static_assert(std::is_same_v<T, DetailsUnitMarker>);
          return SecretText();
        }
      },
      secret.details);
}

}  // namespace korvala
