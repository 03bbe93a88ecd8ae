// The fixed message of each vault engine error.
#include "korvala/vault/vault_error.h"

#include "korvala/invariant.h"

namespace korvala {

// Maps an error's kind to its sentence; the SQLite and I/O kinds append the stored text, the
// not-found kinds the lower-case id, and the crypto kind the message of its nested error.
std::string vault_error_to_string(const VaultError& error) {
  using Kind = VaultError::Kind;
  switch (error.kind) {
    case Kind::Sqlite:
      return "SQLite database error: " + error.text;
    case Kind::InvalidFormat:
      return "Invalid .krvault format or incompatible version";
    case Kind::Locked:
      return "Vault is currently locked";
    case Kind::InvalidCredentials:
      return "Invalid master password or .krkey keyfile";
    case Kind::DecoyMatchesPrimary:
      return "Decoy password must not match primary master password";
    case Kind::ItemNotFound:
      return "Vault item not found (" + uuid_to_lower_text(error.id) + ")";
    case Kind::AttachmentNotFound:
      return "Attachment not found (" + uuid_to_lower_text(error.id) + ")";
    case Kind::Crypto:
      return "Cryptographic error: " + crypto_error_display(error.crypto_error);
    case Kind::Io:
      return "I/O error: " + error.text;
  }
  // The switch has no default, so a compiler can warn when a new kind lacks a case; a value
  // outside the enum ends up here.
  invariant_failure("unknown VaultError kind");
}

}  // namespace korvala
