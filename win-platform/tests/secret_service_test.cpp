// The Linux backend against a real Secret Service. Runs where a session bus with an
// unlocked keyring is at hand (the test script starts one with gnome-keyring); skipped
// elsewhere. The polkit gesture is replaced by an approving stand-in.
#include <gtest/gtest.h>

#include <fstream>

#include "../key_credential_linux.h"
#include "env_guard.h"
#include "korvala/crypto/locked_secret.h"
#include "korvala/platform/hardware_vault.h"
#include "korvala/platform/win_hello_token.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace korvala;
using namespace korvala::platform;
using namespace korvala::platform::linux_backend;

namespace {

class SecretServiceIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!secret_service_reachable()) {
      GTEST_SKIP() << "no Secret Service with a default collection on a session bus; run "
                      "win-platform/tests/with_secret_service.sh to start one";
    }
    // The gesture callback reads gesture_ at each call, so a test can change the outcome at any
    // time, and gestures_ counts how often the user would have been asked.
    credentials_ = make_secret_service_key_credentials(
        [this]() -> Expected<GestureOutcome, std::string> {
          ++gestures_;
          return gesture_;
        },
        [] { return true; });
    protection_ = make_secret_service_data_protection();
    test_seams::set_hardware_vault_backends(credentials_, protection_);
    // Points LOCALAPPDATA at the temporary folder, so what is stored through it stays out of the
    // user's own data.
    env_.set("LOCALAPPDATA", data_.path().string());
  }
  void TearDown() override {
    // The key lives in the keyring and would outlast the test process, so it is removed here. The
    // result is ignored because a test may have removed it already. The pointer is null when SetUp
    // skipped, as gtest still runs TearDown then.
    if (credentials_) (void)credentials_->remove(hardware_key_name(vault_));
    test_seams::set_hardware_vault_backends(nullptr, nullptr);
  }

  // Must stay declared before vault_, whose initialiser reads this folder's path.
  TempDir data_;
  EnvGuard env_;
  std::shared_ptr<KeyCredentialBackend> credentials_;
  std::shared_ptr<UserDataProtection> protection_;
  GestureOutcome gesture_ = GestureOutcome::Approved;
  int gestures_ = 0;
  const fs::path vault_ = data_.path() / "Integration.krvault";
};

TEST_F(SecretServiceIntegration, CredentialSignsTheSameWayEveryTimeUntilRemoved) {
  const std::string name = hardware_key_name(vault_);
  auto created = credentials_->request_create(name);
  ASSERT_TRUE(created.has_value()) << created.error();
  ASSERT_EQ(created->status, KeyCredentialStatus::Success);
  const std::vector<std::uint8_t> challenge(32, 0x42);
  auto first = credentials_->request_sign(created->credential, challenge);
  auto opened = credentials_->open(name);
  ASSERT_TRUE(first.has_value() && opened.has_value());
  ASSERT_EQ(opened->status, KeyCredentialStatus::Success);
  auto second = credentials_->request_sign(opened->credential, challenge);
  ASSERT_TRUE(second.has_value());
  // Equal results from the created and the reopened credential show that signing is repeatable, so
  // something derived from a signature can be derived again later.
  EXPECT_EQ(first->result, second->result);
  EXPECT_EQ(first->result.size(), 64u);
  // One gesture for the create and one for each of the two signatures; open asks for none.
  EXPECT_EQ(gestures_, 3);

  // A replaced credential signs differently.
  ASSERT_TRUE(credentials_->request_create(name).has_value());
  // Signs with the credential opened before the replacement. The different result shows that it
  // refers to the key by name and uses whichever key is stored now.
  auto replaced = credentials_->request_sign(opened->credential, challenge);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_NE(replaced->result, first->result);

  ASSERT_TRUE(credentials_->remove(name).has_value());
  auto gone = credentials_->open(name);
  // A missing key is a normal answer with status NotFound, not a failed call.
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->status, KeyCredentialStatus::NotFound);
}

TEST_F(SecretServiceIntegration, DismissedGestureCreatesNothing) {
  gesture_ = GestureOutcome::Dismissed;
  auto created = credentials_->request_create(hardware_key_name(vault_));
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->status, KeyCredentialStatus::UserCanceled);
  // The gesture is still set to Dismissed, yet open answers NotFound because it does not ask the
  // user.
  EXPECT_EQ(credentials_->open(hardware_key_name(vault_))->status, KeyCredentialStatus::NotFound);
}

TEST_F(SecretServiceIntegration, ProtectedDataOpensOnlyUnaltered) {
  const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5};
  auto sealed = protection_->protect(data);
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  auto opened = protection_->unprotect(*sealed);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(std::vector<std::uint8_t>(opened->begin(), opened->end()), data);
  (*sealed)[sealed->size() - 1] ^= 1;
  // One flipped bit in the last byte must make the whole call fail, rather than return altered
  // data.
  EXPECT_FALSE(protection_->unprotect(*sealed).has_value());
}

TEST_F(SecretServiceIntegration, TokenEnrolUnlockAndInvalidation) {
  std::vector<std::uint8_t> master(32, 0x17);
  auto enrolled = enroll_hardware_token(vault_, locked_secret_new(master));
  ASSERT_TRUE(enrolled.has_value()) << enrolled.error();
  // Unlocking has to give back exactly the master key that was enrolled.
  auto key = unlock_with_windows_hello(vault_);
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(std::vector<std::uint8_t>(key->bytes().begin(), key->bytes().end()), master);

  // The credential key gone from the Secret Service: the token no longer opens.
  ASSERT_TRUE(credentials_->remove(hardware_key_name(vault_)).has_value());
  // The token itself has not been removed yet, so this refusal comes from the missing credential
  // key alone.
  auto refused = unlock_with_windows_hello(vault_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Windows Hello key was invalidated or changed. Please unlock with Master Password.");
  remove_hardware_token(vault_);
  // Checks that the token is gone too, as removing the credential above did not remove it.
  EXPECT_FALSE(has_hardware_token(vault_));
}

}  // namespace
