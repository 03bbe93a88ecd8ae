// The platform authenticator behind quick unlock, as two small interfaces: key
// credentials that sign after the user's gesture, and the protection of data for the
// current user. Each platform supplies one implementation; tests install their own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"

namespace korvala::platform {

// Only Success counts as success; every other status is some kind of refusal.
enum class KeyCredentialStatus : std::uint8_t {
  Success,
  UnknownError,
  NotFound,
  UserCanceled,
  UserPrefersPassword,
  CredentialAlreadyExists,
  SecurityDeviceLocked,
};

// A handle to a credential that was created or opened; it holds no key material.
struct KeyCredential {
  std::string name;
};

struct KeyCredentialRetrievalResult {
  KeyCredentialStatus status = KeyCredentialStatus::UnknownError;
  KeyCredential credential;  // meaningful only with Success
};

struct KeyCredentialOperationResult {
  KeyCredentialStatus status = KeyCredentialStatus::UnknownError;
  SecureBytes result;  // the signature; it derives a key, so it is kept in wiping memory
};

// Every call blocks until the platform has answered, the user's gesture included. An
// error value means the call itself failed; it is the system's description of that.
class KeyCredentialBackend {
 public:
  virtual ~KeyCredentialBackend() = default;

  // Never asks the user anything.
  virtual Expected<bool, std::string> is_supported() = 0;
  // Asks for the user's gesture, then makes a new key under `name`, replacing one that
  // exists.
  virtual Expected<KeyCredentialRetrievalResult, std::string> request_create(
      std::string_view name) = 0;
  // Finds the key under `name` without asking the user.
  virtual Expected<KeyCredentialRetrievalResult, std::string> open(std::string_view name) = 0;
  // Asks for the user's gesture, then signs. The same data always gives the same
  // signature under one key.
  virtual Expected<KeyCredentialOperationResult, std::string> request_sign(
      const KeyCredential& credential, std::span<const std::uint8_t> data) = 0;
  // Deleting a key that is not there is no failure.
  virtual Expected<void, std::string> remove(std::string_view name) = 0;
};

// Data sealed for the current user: only the same user on the same machine opens it,
// without a prompt.
class UserDataProtection {
 public:
  virtual ~UserDataProtection() = default;
  virtual Expected<std::vector<std::uint8_t>, std::string> protect(
      std::span<const std::uint8_t> data) = 0;
  virtual Expected<SecureBytes, std::string> unprotect(std::span<const std::uint8_t> data) = 0;
};

// The backends in use: the platform's own unless a test installed others.
std::shared_ptr<KeyCredentialBackend> key_credential_backend();
std::shared_ptr<UserDataProtection> user_data_protection();

}  // namespace korvala::platform

namespace korvala::platform::test_seams {

// Shipped code never calls this; null pointers restore the platform's own backends.
void set_hardware_vault_backends(std::shared_ptr<KeyCredentialBackend> credentials,
                                 std::shared_ptr<UserDataProtection> protection);

}  // namespace korvala::platform::test_seams
