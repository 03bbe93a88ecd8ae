// The errors of the vault engine, each with its fixed message; a CryptoError is wrapped
// unchanged, database and JSON failures travel as text.
#pragma once

#include <string>
#include <utility>

#include "korvala/crypto/crypto_error.h"
#include "korvala/vault/uuid.h"

namespace korvala {

struct VaultError {
  enum class Kind {
    Sqlite,
    InvalidFormat,
    Locked,
    InvalidCredentials,
    DecoyMatchesPrimary,
    ItemNotFound,
    AttachmentNotFound,
    Crypto,
    Io,
  };

  Kind kind = Kind::InvalidFormat;
  std::string text;          // Sqlite, Io
  Uuid id{};                 // ItemNotFound, AttachmentNotFound
  CryptoError crypto_error;  // Crypto

  VaultError() = default;
  // Implicit on purpose: a crypto failure inside the engine is always passed up as
  // Crypto, so KORVALA_TRY over a crypto call works in functions returning VaultError.
  VaultError(CryptoError error) : kind(Kind::Crypto), crypto_error(std::move(error)) {}

  static VaultError of(Kind kind) {
    VaultError error;
    error.kind = kind;
    return error;
  }
  static VaultError sqlite(std::string text) { return with_text(Kind::Sqlite, std::move(text)); }
  static VaultError io(std::string text) { return with_text(Kind::Io, std::move(text)); }
  static VaultError item_not_found(const Uuid& id) { return with_id(Kind::ItemNotFound, id); }
  static VaultError attachment_not_found(const Uuid& id) {
    return with_id(Kind::AttachmentNotFound, id);
  }
  static VaultError crypto(CryptoError error) { return VaultError(std::move(error)); }

  friend bool operator==(const VaultError&, const VaultError&) = default;

 private:
  static VaultError with_text(Kind kind, std::string text) {
    VaultError error = of(kind);
    error.text = std::move(text);
    return error;
  }
  static VaultError with_id(Kind kind, const Uuid& id) {
    VaultError error = of(kind);
    error.id = id;
    return error;
  }
};

std::string vault_error_to_string(const VaultError& error);

}  // namespace korvala
