// The scripted quick-unlock backend: HMAC-SHA256 keys per credential name, AES-GCM under
// one in-memory key for the user protection.
#include "scripted_hardware_vault.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>

#include "korvala/crypto/locked_secret.h"
#include "korvala/crypto/sealing.h"

namespace korvala::platform::testing {

namespace {

// OpenSSL's own source, so a test that breaks the program's random source still gets keys.
SecureBytes fresh_key() {
  SecureBytes key(32);
  RAND_bytes(key.data(), static_cast<int>(key.size()));
  return key;
}

// Fail leaves the switch and becomes UnknownError, a status inside a successful call. The fail_
// setters instead make the call itself fail.
KeyCredentialStatus status_of(Gesture gesture) {
  switch (gesture) {
    case Gesture::Approve:
      return KeyCredentialStatus::Success;
    case Gesture::Cancel:
      return KeyCredentialStatus::UserCanceled;
    case Gesture::Fail:
      break;
  }
  return KeyCredentialStatus::UnknownError;
}

}  // namespace

// The caller must already hold mutex_; locking it again here would deadlock, as it is not
// recursive.
Gesture ScriptedKeyCredentials::next_gesture() {
  ++gestures_asked_;
  // An empty script approves. After queueing one Cancel, the first create or sign is cancelled and
  // the next succeeds. The count above rises in both cases.
  if (gestures_.empty()) return Gesture::Approve;
  Gesture gesture = gestures_.front();
  gestures_.pop_front();
  return gesture;
}

Expected<bool, std::string> ScriptedKeyCredentials::is_supported() {
  std::lock_guard lock(mutex_);
  return supported_;
}

Expected<KeyCredentialRetrievalResult, std::string> ScriptedKeyCredentials::request_create(
    std::string_view name) {
  std::lock_guard lock(mutex_);
  // Checked before the gesture, so a failed call neither uses up a scripted answer nor raises the
  // count.
  if (create_failure_) return unexpected(*create_failure_);
  const Gesture gesture = next_gesture();
  // Returns before the map is touched, so a cancelled create leaves an existing key of that name
  // in place.
  if (gesture != Gesture::Approve) return KeyCredentialRetrievalResult{status_of(gesture), {}};
  // Creating under an existing name replaces its key, and later signatures differ from earlier
  // ones.
  keys_[std::string(name)] = fresh_key();
  return KeyCredentialRetrievalResult{KeyCredentialStatus::Success,
                                      KeyCredential{std::string(name)}};
}

Expected<KeyCredentialRetrievalResult, std::string> ScriptedKeyCredentials::open(
    std::string_view name) {
  std::lock_guard lock(mutex_);
  if (open_failure_) return unexpected(*open_failure_);
  // Opening only looks up the name; it takes no gesture from the script.
  if (!keys_.count(std::string(name))) {
    return KeyCredentialRetrievalResult{KeyCredentialStatus::NotFound, {}};
  }
  return KeyCredentialRetrievalResult{KeyCredentialStatus::Success,
                                      KeyCredential{std::string(name)}};
}

Expected<KeyCredentialOperationResult, std::string> ScriptedKeyCredentials::request_sign(
    const KeyCredential& credential, std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  if (sign_failure_) return unexpected(*sign_failure_);
  // The gesture comes before the key lookup, so signing with a forgotten key still uses one up,
  // and a Cancel is reported instead of NotFound.
  const Gesture gesture = next_gesture();
  if (gesture != Gesture::Approve) return KeyCredentialOperationResult{status_of(gesture), {}};
  // The credential carries only a name, so one obtained earlier signs with the key stored under
  // that name now.
  auto key = keys_.find(credential.name);
  if (key == keys_.end()) return KeyCredentialOperationResult{KeyCredentialStatus::NotFound, {}};
  // The buffer has room for the largest digest, 64 bytes. HMAC-SHA256 sets length to 32, and the
  // resize below cuts the result to that.
  SecureBytes signature(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  HMAC(EVP_sha256(), key->second.data(), static_cast<int>(key->second.size()), data.data(),
       data.size(), signature.data(), &length);
  signature.resize(length);
  return KeyCredentialOperationResult{KeyCredentialStatus::Success, std::move(signature)};
}

Expected<void, std::string> ScriptedKeyCredentials::remove(std::string_view name) {
  std::lock_guard lock(mutex_);
  // Recorded even when no such key exists, so tests can see the request itself. Erasing a missing
  // key does nothing and still succeeds.
  removed_.emplace_back(name);
  keys_.erase(std::string(name));
  return {};
}

void ScriptedKeyCredentials::set_supported(bool supported) {
  std::lock_guard lock(mutex_);
  supported_ = supported;
}
// Adds behind answers still waiting, without replacing them.
void ScriptedKeyCredentials::queue_gestures(std::vector<Gesture> gestures) {
  std::lock_guard lock(mutex_);
  gestures_.insert(gestures_.end(), gestures.begin(), gestures.end());
}
// The failure lasts until nullopt is passed, which restores normal calls. The sign and open
// setters work the same way.
void ScriptedKeyCredentials::fail_create_calls(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  create_failure_ = std::move(text);
}
void ScriptedKeyCredentials::fail_sign_calls(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  sign_failure_ = std::move(text);
}
void ScriptedKeyCredentials::fail_open_calls(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  open_failure_ = std::move(text);
}
// Unlike remove, this leaves no entry in removed_, so a test can tell a lost key from a requested
// removal.
void ScriptedKeyCredentials::forget_key(const std::string& name) {
  std::lock_guard lock(mutex_);
  keys_.erase(name);
}
bool ScriptedKeyCredentials::has_key(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return keys_.count(name) > 0;
}
std::size_t ScriptedKeyCredentials::key_count() const {
  std::lock_guard lock(mutex_);
  return keys_.size();
}
int ScriptedKeyCredentials::gestures_asked() const {
  std::lock_guard lock(mutex_);
  return gestures_asked_;
}
std::vector<std::string> ScriptedKeyCredentials::removed() const {
  std::lock_guard lock(mutex_);
  return removed_;
}

// Each instance has its own random key, so data protected by one cannot be opened by another.
ScriptedDataProtection::ScriptedDataProtection() : key_(fresh_key()) {}

Expected<std::vector<std::uint8_t>, std::string> ScriptedDataProtection::protect(
    std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  if (protect_failure_) return unexpected(*protect_failure_);
  auto sealed = aes_gcm_seal(data, key_, {}, false, 0);
  if (!sealed) return unexpected(crypto_error_display(sealed.error()));
  // The nonce goes in front of the ciphertext, and unprotect splits the data at byte 12 to get
  // both back. The two layouts must change together.
  std::vector<std::uint8_t> out = sealed->nonce;
  out.insert(out.end(), sealed->ciphertext.begin(), sealed->ciphertext.end());
  return out;
}

Expected<SecureBytes, std::string> ScriptedDataProtection::unprotect(
    std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  // Taking the first 12 bytes of a shorter span would be undefined behaviour. Short input gets the
  // same text as data that fails to open.
  if (data.size() < 12) return unexpected(std::string("The data is invalid."));
  auto opened = aes_gcm_open(data.first(12), data.subspan(12), key_, {}, false);
  if (!opened) return unexpected(std::string("The data is invalid."));
  return std::move(opened).value();
}

void ScriptedDataProtection::fail_protect(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  protect_failure_ = std::move(text);
}

ScriptedHardwareVault::ScriptedHardwareVault()
    : credentials_(std::make_shared<ScriptedKeyCredentials>()),
      protection_(std::make_shared<ScriptedDataProtection>()),
      previous_credentials_(key_credential_backend()),
      previous_protection_(user_data_protection()) {
  // The backends in use were saved by the member initialisers, which run before this body. Saving
  // them after this call would store the scripted pair instead.
  test_seams::set_hardware_vault_backends(credentials_, protection_);
}

// Objects that overlap must be destroyed in reverse order of creation, or an older pair is put
// back too early.
ScriptedHardwareVault::~ScriptedHardwareVault() {
  test_seams::set_hardware_vault_backends(previous_credentials_, previous_protection_);
}

}  // namespace korvala::platform::testing
