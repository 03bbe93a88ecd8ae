// The platform's own quick-unlock backends, which each platform's file supplies.
#pragma once

#include <memory>

#include "korvala/platform/key_credential.h"

namespace korvala::platform::detail {

std::shared_ptr<KeyCredentialBackend> platform_key_credential_backend();
std::shared_ptr<UserDataProtection> platform_user_data_protection();

}  // namespace korvala::platform::detail
