// Quick-unlock tokens kept per vault file: where a vault's token lives, whether it is
// there, enrolling, unlocking with it and removing it again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "korvala/crypto/locked_secret.h"
#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "korvala/platform/key_credential.h"

namespace korvala::platform {

// Key credential name: "Korvala.TPM." and 16 hex digits of SHA-256 over the
// lower-cased path text.
std::string hardware_key_name(const std::filesystem::path& vault_path);

// <data folder>/Korvala/HardwareTokens/<32 hex digits>.winhello; creates the folder
// (a failure is ignored). Paths that differ only in letter case share one token.
std::filesystem::path hardware_token_path(const std::filesystem::path& vault_path);

// True when the token file exists; its content is not looked at.
bool has_hardware_token(const std::filesystem::path& vault_path);

// Whether the platform authenticator can be used on this machine; asks the user nothing.
bool is_windows_hello_available();

// Shreds the token file when it exists, then deletes the vault's key credential. Every
// failure is ignored.
void remove_hardware_token(const std::filesystem::path& vault_path);

// The credential's signature over `data`, after the user's gesture, or the error text.
Expected<SecureBytes, std::string> key_credential_sign(const KeyCredential& credential,
                                                       std::span<const std::uint8_t> data);

// Makes a new key credential for the vault and writes its token around `master_key`.
// Returns whether the token file now exists, or the error text. The caller has checked
// that the key is the primary partition's.
Expected<bool, std::string> enroll_hardware_token(const std::filesystem::path& vault_path,
                                                  const LockedSecret& master_key);

// The master key that the vault's token releases after the user's gesture, or the error
// text. Its length is not checked here.
Expected<LockedSecret, std::string> unlock_with_windows_hello(
    const std::filesystem::path& vault_path);

}  // namespace korvala::platform
