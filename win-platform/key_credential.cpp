// Which quick-unlock backends are in use: the platform's own, or a test's.
#include "korvala/platform/key_credential.h"

#include <mutex>

#include "key_credential_platform.h"

namespace korvala::platform {

namespace {

// Hands out the installed backend of each kind if there is one and the platform's otherwise, with
// one mutex guarding both pointers.
std::mutex installed_mutex;
std::shared_ptr<KeyCredentialBackend> installed_credentials;
std::shared_ptr<UserDataProtection> installed_protection;

}  // namespace

std::shared_ptr<KeyCredentialBackend> key_credential_backend() {
  {
    // The lock covers only copying the pointer and is released before the platform's backend is
    // asked for.
    std::lock_guard lock(installed_mutex);
    if (installed_credentials) return installed_credentials;
  }
  return detail::platform_key_credential_backend();
}

std::shared_ptr<UserDataProtection> user_data_protection() {
  {
    std::lock_guard lock(installed_mutex);
    if (installed_protection) return installed_protection;
  }
  return detail::platform_user_data_protection();
}

}  // namespace korvala::platform

namespace korvala::platform::test_seams {

void set_hardware_vault_backends(std::shared_ptr<KeyCredentialBackend> credentials,
                                 std::shared_ptr<UserDataProtection> protection) {
  // Both are replaced under one lock; passing null brings back the platform's backend of that
  // kind.
  std::lock_guard lock(installed_mutex);
  installed_credentials = std::move(credentials);
  installed_protection = std::move(protection);
}

}  // namespace korvala::platform::test_seams
