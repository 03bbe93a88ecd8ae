// A quick-unlock backend for tests: the user's gesture answers by script, keys live in
// memory, and every call is counted. Installed for the life of one object.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korvala/platform/key_credential.h"

namespace korvala::platform::testing {

enum class Gesture { Approve, Cancel, Fail };

class ScriptedKeyCredentials : public KeyCredentialBackend {
 public:
  Expected<bool, std::string> is_supported() override;
  Expected<KeyCredentialRetrievalResult, std::string> request_create(
      std::string_view name) override;
  Expected<KeyCredentialRetrievalResult, std::string> open(std::string_view name) override;
  Expected<KeyCredentialOperationResult, std::string> request_sign(
      const KeyCredential& credential, std::span<const std::uint8_t> data) override;
  Expected<void, std::string> remove(std::string_view name) override;

  // The script. Gestures are taken one per create or sign; none left means Approve.
  void set_supported(bool supported);
  void queue_gestures(std::vector<Gesture> gestures);
  // Every call of that kind fails as a call, with this text.
  void fail_create_calls(std::optional<std::string> text);
  void fail_sign_calls(std::optional<std::string> text);
  void fail_open_calls(std::optional<std::string> text);
  // Forgets a key as if the platform had invalidated it.
  void forget_key(const std::string& name);

  bool has_key(const std::string& name) const;
  std::size_t key_count() const;
  int gestures_asked() const;
  std::vector<std::string> removed() const;

 private:
  Gesture next_gesture();

  mutable std::mutex mutex_;
  bool supported_ = true;
  std::deque<Gesture> gestures_;
  std::optional<std::string> create_failure_;
  std::optional<std::string> sign_failure_;
  std::optional<std::string> open_failure_;
  std::map<std::string, SecureBytes> keys_;
  int gestures_asked_ = 0;
  std::vector<std::string> removed_;
};

class ScriptedDataProtection : public UserDataProtection {
 public:
  ScriptedDataProtection();
  Expected<std::vector<std::uint8_t>, std::string> protect(
      std::span<const std::uint8_t> data) override;
  Expected<SecureBytes, std::string> unprotect(std::span<const std::uint8_t> data) override;

  void fail_protect(std::optional<std::string> text);

 private:
  std::mutex mutex_;
  SecureBytes key_;
  std::optional<std::string> protect_failure_;
};

// Installs a fresh scripted pair; the destructor puts back the pair that was in use.
class ScriptedHardwareVault {
 public:
  ScriptedHardwareVault();
  ~ScriptedHardwareVault();
  ScriptedHardwareVault(const ScriptedHardwareVault&) = delete;
  ScriptedHardwareVault& operator=(const ScriptedHardwareVault&) = delete;

  ScriptedKeyCredentials& credentials() { return *credentials_; }
  ScriptedDataProtection& protection() { return *protection_; }

 private:
  std::shared_ptr<ScriptedKeyCredentials> credentials_;
  std::shared_ptr<ScriptedDataProtection> protection_;
  std::shared_ptr<KeyCredentialBackend> previous_credentials_;
  std::shared_ptr<UserDataProtection> previous_protection_;
};

}  // namespace korvala::platform::testing
