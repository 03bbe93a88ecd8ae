// Enrolling, unlocking with and removing a vault's quick-unlock token, over whichever
// key credential and user protection backends the platform supplies. The token holds
// the master key sealed under SHA-256 of the credential's signature of a stored
// challenge, then protected for the current user.
#include "korvala/platform/hardware_vault.h"

#include <openssl/evp.h>

#include <system_error>

#include "korvala/common/atomic_file.h"
#include "korvala/common/bounded_file_read.h"
#include "korvala/crypto/sealing.h"
#include "korvala/platform/win_hello_token.h"
#include "korvala/platform/win_security.h"
#include "korvala/unicode/unicode.h"

namespace korvala::platform {

namespace {

constexpr std::size_t kChallengeSize = 32;
// A token is a few kilobytes of JSON at most; anything larger is not one.
constexpr std::size_t kTokenFileLimit = 64u * 1024u;

// SHA-256 of the signature: the token's AES key.
SecureBytes signature_key(std::span<const std::uint8_t> signature) {
  // Sized for the largest digest OpenSSL can write; the resize below cuts the key to the 32 bytes
  // of SHA-256.
  SecureBytes key(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_Digest(signature.data(), signature.size(), key.data(), &length, EVP_sha256(), nullptr) !=
      1) {
    // A failed digest yields an empty key, not leftover buffer bytes.
    length = 0;
  }
  key.resize(length);
  return key;
}

std::string random_failure_text() {
  return crypto_error_display(CryptoError::of(CryptoError::Kind::Rng));
}

// The token file as text; nothing when it cannot be read or is not text.
std::optional<std::string> read_token_text(const std::filesystem::path& path) {
  auto text = read_whole_file(path, kTokenFileLimit);
  if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
  return std::move(text).value();
}

}  // namespace

bool is_windows_hello_available() {
  auto supported = key_credential_backend()->is_supported();
  // A query that fails counts as not available, just like a plain no.
  return supported && *supported;
}

// Removes the file and the credential independently: the credential is deleted even when no token
// file exists, and a failure of either step is not reported.
void remove_hardware_token(const std::filesystem::path& vault_path) {
  const std::filesystem::path token = hardware_token_path(vault_path);
  std::error_code ignored;
  if (std::filesystem::exists(token, ignored)) (void)shred_file(token);
  (void)key_credential_backend()->remove(hardware_key_name(vault_path));
}

Expected<SecureBytes, std::string> key_credential_sign(const KeyCredential& credential,
                                                       std::span<const std::uint8_t> data) {
  auto signed_data = key_credential_backend()->request_sign(credential, data);
  if (!signed_data) return unexpected("TPM sign request failed: " + signed_data.error());
  // The request itself went through but gave no signature; this is told apart from a failed
  // request, which carries the backend's own error.
  if (signed_data->status != KeyCredentialStatus::Success) {
    return unexpected(std::string("Windows Hello biometric verification was cancelled."));
  }
  return std::move(signed_data->result);
}

Expected<bool, std::string> enroll_hardware_token(const std::filesystem::path& vault_path,
                                                  const LockedSecret& master_key) {
  if (!is_windows_hello_available()) {
    return unexpected(
        std::string("Windows Hello (Fingerprint / Face / TPM PIN) is not configured on this PC."));
  }
  const std::string key_name = hardware_key_name(vault_path);
  auto created = key_credential_backend()->request_create(key_name);
  if (!created) return unexpected("Windows Hello verification cancelled: " + created.error());
  if (created->status != KeyCredentialStatus::Success) {
    return unexpected(std::string("Windows Hello authentication was cancelled or failed."));
  }

  auto challenge = random_bytes(kChallengeSize);
  if (!challenge) return unexpected(random_failure_text());
  // The signature is needed already at enrolment, because the AES key that seals the master key is
  // made from it.
  KORVALA_TRY(signature, key_credential_sign(created->credential, *challenge));
  SecureBytes aes_key = signature_key(signature);
  wipe_byte_vector(signature);

  // The nonce is drawn inside the sealing, from the same random source.
  auto sealed = aes_gcm_seal(master_key.bytes(), aes_key, {}, /*padded=*/false, 0);
  wipe_byte_vector(aes_key);
  if (!sealed) {
    if (sealed.error().kind == CryptoError::Kind::Rng) return unexpected(random_failure_text());
    return unexpected(std::string("TPM envelope encryption failed"));
  }
  // Only the ciphertext gets the user protection. The key name, challenge and nonce go into the
  // token as they are, since unlocking needs the first two to obtain the signature and the nonce
  // to open the seal.
  auto protected_bytes = user_data_protection()->protect(sealed->ciphertext);
  wipe_byte_vector(sealed->ciphertext);
  if (!protected_bytes) {
    return unexpected("DPAPI CryptProtectData failed: " + protected_bytes.error());
  }

  WinHelloTokenEnvelope token{key_name, std::move(challenge).value(), std::move(sealed->nonce),
                              std::move(protected_bytes).value()};
  const std::filesystem::path token_path = hardware_token_path(vault_path);
  // Written whole under a user-only temporary name and renamed into place.
  KORVALA_TRY_VOID(write_file_atomically(token_path, serialize_win_hello_token(token)));
  (void)restrict_file_to_current_user(token_path);
  // Answers from a fresh look for the token, not from the write having succeeded.
  return has_hardware_token(vault_path);
}

// An error returned from here leaves the token in place; the unlock command removes it only when a
// key was recovered but does not open the vault.
Expected<LockedSecret, std::string> unlock_with_windows_hello(
    const std::filesystem::path& vault_path) {
  auto text = read_token_text(hardware_token_path(vault_path));
  if (!text) return unexpected(std::string("Windows Hello is not enrolled for this vault."));
  auto token = parse_win_hello_token(*text);
  if (!token) return unexpected(std::string("Corrupted Windows Hello token."));

  // The credential is found by the name stored in the token, not by one derived again from the
  // vault path.
  auto opened = key_credential_backend()->open(token->key_name);
  if (!opened) return unexpected("Windows Hello failed: " + opened.error());
  if (opened->status != KeyCredentialStatus::Success) {
    return unexpected(std::string(
        "Windows Hello key was invalidated or changed. Please unlock with Master Password."));
  }
  KORVALA_TRY(signature, key_credential_sign(opened->credential, token->challenge));

  auto sealed = user_data_protection()->unprotect(token->dpapi_wrapped_ct);
  if (!sealed) {
    // The signature is still live on this early exit, and the AES key could be derived from it, so
    // it is wiped here too.
    wipe_byte_vector(signature);
    return unexpected("DPAPI CryptUnprotectData failed: " + sealed.error());
  }
  SecureBytes aes_key = signature_key(signature);
  wipe_byte_vector(signature);
  // GCM verifies its tag while decrypting, so a different signature, which gives a different AES
  // key, and altered ciphertext or nonce all fail here and share one message.
  auto master_key = aes_gcm_open(token->nonce, *sealed, aes_key, {}, /*padded=*/false);
  wipe_byte_vector(aes_key);
  wipe_byte_vector(*sealed);
  if (!master_key) {
    return unexpected(std::string("Windows Hello signature mismatch or tampered token."));
  }
  return locked_secret_from_vec(std::move(master_key).value());
}

}  // namespace korvala::platform
