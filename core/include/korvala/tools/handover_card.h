// The handover card: chosen items as entries with their fields, sealed under a PIN into
// one self-contained page that a browser opens offline with its Web Cryptography API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvala/crypto/crypto_error.h"
#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "korvala/vault/item_secret.h"

namespace korvala {

struct HandoverField {
  SecretText label;
  SecretText value;
  bool isConcealed = false;
};

struct HandoverCardEntry {
  std::string title;
  std::string categoryName;
  std::vector<HandoverField> fields;
  SecretText notes;
};

inline constexpr std::uint32_t handover_pbkdf2_iterations = 250000;
inline constexpr std::string_view handover_default_title = "Korvala Secure Handover Card";
inline constexpr std::string_view handover_no_items_text = "Select at least one item to handover.";

// The entry of one item: URL, user name, password, the fields of its details (chosen by
// the details variant), then its custom fields; empty values left out except where an
// environment variable or a custom field stands for itself.
HandoverCardEntry build_handover_card_entry(const FullVaultItem& item);

// The payload the page decrypts: a compact JSON array of {title, categoryName, fields
// [{label, value, isConcealed}], notes}.
SecretText handover_card_payload_json(const std::vector<HandoverCardEntry>& entries);

// The custom PIN trimmed, when that leaves something; else six random digits.
Expected<SecretText, CryptoError> choose_handover_pin(std::optional<std::string_view> custom_pin);

// Standard Base64 of the salt (16 bytes), the nonce (12 bytes) and the ciphertext with its
// tag; AES-256-GCM with no associated data and no block fill under a PBKDF2 key.
struct HandoverCardCipher {
  std::string salt;
  std::string iv;
  std::string ct;
};
// Draws the salt, then the nonce.
Expected<HandoverCardCipher, CryptoError> seal_handover_payload(std::string_view pin,
                                                                std::string_view payload);

// The page with the title (trimmed, the default when empty) escaped in its title and
// heading, and the cipher texts in its PAYLOAD.
std::string render_handover_card_page(std::string_view recipient_title,
                                      const HandoverCardCipher& cipher);

struct HandoverCard {
  std::string page;
  SecretText pin;
};

// Entries, PIN, sealing and page for the items in the given order. The error is the text
// the command shows: the empty-list text or the cryptographic layer's message.
Expected<HandoverCard, std::string> build_handover_card(std::string_view recipient_title,
                                                        const std::vector<FullVaultItem>& items,
                                                        std::optional<std::string_view> custom_pin);

}  // namespace korvala
