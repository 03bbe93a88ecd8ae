// Quick-unlock tokens: the token file's JSON form, enrolling, unlocking and removing over
// the scripted backend, and every error text on the way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "env_guard.h"
#include "korvala/crypto/locked_secret.h"
#include "korvala/crypto/test_seams.h"
#include "korvala/platform/hardware_vault.h"
#include "korvala/platform/win_hello_token.h"
#include "scripted_hardware_vault.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace korvala;
using namespace korvala::platform;
using korvala::platform::testing::Gesture;
using korvala::platform::testing::ScriptedHardwareVault;

namespace {

// Binary mode keeps the bytes as they are on disk, so two reads can be compared as strings. A file
// that cannot be opened reads as an empty string and not as an error.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is a temporary: it replaces whatever the file held and is closed at the end of the
// statement, so an unlock on the next line already sees the whole text.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Builds a 32-byte key of one repeated value. Tests that must tell two keys apart use different
// fills, such as key_of(1) and key_of(2) for a first and second enrolment.
LockedSecret key_of(std::uint8_t fill) {
  std::vector<std::uint8_t> bytes(32, fill);
  return locked_secret_from_vec(std::move(bytes));
}

// Copies the secret into an ordinary vector, which gtest can compare and print.
std::vector<std::uint8_t> bytes_of(const LockedSecret& secret) {
  return {secret.bytes().begin(), secret.bytes().end()};
}

TEST(WinHelloTokenFormat, WritesCompactSnakeCaseKeysWithByteArrays) {
  // 0 and 255 are the ends of the byte range. The expected text fixes the field order, the lack of
  // white space, and numbers in place of encoded strings.
  WinHelloTokenEnvelope token{"Korvala.TPM.0123456789abcdef", {0, 1, 255}, {7}, {200, 9}};
  EXPECT_EQ(serialize_win_hello_token(token),
            R"({"key_name":"Korvala.TPM.0123456789abcdef","challenge":[0,1,255],"nonce":[7],)"
            R"("dpapi_wrapped_ct":[200,9]})");
  auto back = parse_win_hello_token(serialize_win_hello_token(token));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, token);
}

TEST(WinHelloTokenFormat, ReaderTable) {
  const WinHelloTokenEnvelope expected{"k", {1, 2}, {3}, {4}};
  struct Case {
    const char* text;
    bool ok;
    const char* error_part;
  };
  // Accepted forms are keys in another order, the four values as a bare array, an unknown key with
  // a nested value, and white space around the document. Refused forms include a missing or
  // repeated field, the numbers 256, -1 and 2.5 in a byte array, a string where an array belongs,
  // arrays of three or five elements, and text after the closing brace.
  const Case cases[] = {
      {R"({"nonce":[3],"dpapi_wrapped_ct":[4],"key_name":"k","challenge":[1,2]})", true, ""},
      {R"(["k",[1,2],[3],[4]])", true, ""},
      {R"({"key_name":"k","extra":{"x":[1]},"challenge":[1,2],"nonce":[3],"dpapi_wrapped_ct":[4]})",
       true, ""},
      {" \n"
       R"({"key_name":"k","challenge":[1,2],"nonce":[3],"dpapi_wrapped_ct":[4]})"
       "\t",
       true, ""},
      {R"({"key_name":"k","challenge":[1,2],"dpapi_wrapped_ct":[4]})", false,
       "missing field `nonce`"},
      {R"({"key_name":"k","key_name":"k","challenge":[1,2],"nonce":[3],"dpapi_wrapped_ct":[4]})",
       false, "duplicate field `key_name`"},
      {R"({"key_name":"k","challenge":[1,256],"nonce":[3],"dpapi_wrapped_ct":[4]})", false,
       "expected u8"},
      {R"({"key_name":"k","challenge":[1,-1],"nonce":[3],"dpapi_wrapped_ct":[4]})", false, ""},
      {R"({"key_name":"k","challenge":[1,2.5],"nonce":[3],"dpapi_wrapped_ct":[4]})", false, ""},
      {R"({"key_name":"k","challenge":"AQI=","nonce":[3],"dpapi_wrapped_ct":[4]})", false, ""},
      {R"(["k",[1,2],[3]])", false, "struct WinHelloTokenEnvelope with 4 elements"},
      {R"(["k",[1,2],[3],[4],5])", false, "struct WinHelloTokenEnvelope with 4 elements"},
      {R"(7)", false, "struct WinHelloTokenEnvelope"},
      {R"({"key_name":"k","challenge":[1,2],"nonce":[3],"dpapi_wrapped_ct":[4]} x)", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_win_hello_token(c.text);
    // EXPECT lets the remaining rows run after a mismatch. The two conditions below therefore test
    // the real outcome as well as the expected one, so that neither the value nor the error is
    // read from a result that does not hold it.
    EXPECT_EQ(parsed.has_value(), c.ok);
    if (c.ok && parsed) {
      EXPECT_EQ(*parsed, expected);
    }
    if (!c.ok && !parsed) {
      EXPECT_NE(parsed.error().message.find(c.error_part), std::string::npos)
          << parsed.error().message;
    }
  }
}

// Gives the tests a data folder of their own and a scripted backend. Members are destroyed in
// reverse order: the backend goes first, then the environment guard, and the folder last, so the
// order of declaration matters.
class HardwareTokenTest : public ::testing::Test {
 protected:
  // The members already exist when this body runs, so data_ has a path to hand out. Token paths
  // are looked up under this variable, which must be set before a test asks for one.
  HardwareTokenTest() { env_.set("LOCALAPPDATA", data_.path().string()); }

  fs::path token() const { return hardware_token_path(vault_); }
  fs::path tokens_folder() const { return data_.path() / "Korvala" / "HardwareTokens"; }
  // Counts whatever entries lie in the folder, so a stray file left beside the token would show up
  // too. The iterator throws when the folder does not exist, hence the call only after an
  // enrolment.
  std::size_t token_files() const {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(tokens_folder())) {
      (void)entry;
      ++count;
    }
    return count;
  }

  TempDir data_;
  EnvGuard env_;
  // Enrolling and unlocking take no backend argument; a ScriptedHardwareVault takes effect by
  // being alive. Tests that build another one inside a loop get their answers from that newer
  // object while this one still exists.
  ScriptedHardwareVault backend_;
  // No test creates a file here. The path serves only as the name from which the token path and
  // the key name are derived.
  const fs::path vault_ = "/vaults/Personal.krvault";
};

TEST_F(HardwareTokenTest, EnrolThenUnlockGivesTheMasterKeyBack) {
  auto enrolled = enroll_hardware_token(vault_, key_of(0x5a));
  ASSERT_TRUE(enrolled.has_value()) << enrolled.error();
  EXPECT_TRUE(*enrolled);
  EXPECT_TRUE(has_hardware_token(vault_));
  struct stat info {};
  ASSERT_EQ(::stat(token().c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto token_record = parse_win_hello_token(read_text(token()));
  ASSERT_TRUE(token_record.has_value());
  EXPECT_EQ(token_record->key_name, hardware_key_name(vault_));
  EXPECT_EQ(token_record->challenge.size(), 32u);
  EXPECT_EQ(token_record->nonce.size(), 12u);
  // Create and sign each asked for the gesture.
  EXPECT_EQ(backend_.credentials().gestures_asked(), 2);

  // The same vault reached with other letter case uses the same token.
  auto key = unlock_with_windows_hello("/VAULTS/personal.KRVAULT");
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(bytes_of(*key), bytes_of(key_of(0x5a)));
}

// The second enrolment has the same vault path, hence the same token path and key name, so it must
// replace both token and credential. The key that comes back is then key_of(2), the later one.
TEST_F(HardwareTokenTest, EnrollingTwiceLeavesOneTokenAndOneCredential) {
  ASSERT_TRUE(enroll_hardware_token(vault_, key_of(1)).has_value());
  const std::string first = read_text(token());
  ASSERT_TRUE(enroll_hardware_token(vault_, key_of(2)).has_value());
  EXPECT_NE(read_text(token()), first);
  EXPECT_EQ(token_files(), 1u);
  EXPECT_EQ(backend_.credentials().key_count(), 1u);
  auto key = unlock_with_windows_hello(vault_);
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(bytes_of(*key), bytes_of(key_of(2)));
}

TEST_F(HardwareTokenTest, FailedEnrolmentsReportTheirTextAndWriteNoToken) {
  struct Case {
    const char* name;
    std::function<void(ScriptedHardwareVault&)> arrange;
    std::string error;
  };
  // Gestures are used up in the order queued: creating the credential takes the first and signing
  // takes the second. A lone Cancel therefore stops the create step, while Approve followed by
  // Cancel gets past it and stops the signing, which has its own error text.
  const std::vector<Case> cases = {
      {"unavailable", [](auto& b) { b.credentials().set_supported(false); },
       "Windows Hello (Fingerprint / Face / TPM PIN) is not configured on this PC."},
      {"create call fails", [](auto& b) { b.credentials().fail_create_calls("bus gone"); },
       "Windows Hello verification cancelled: bus gone"},
      {"create dismissed", [](auto& b) { b.credentials().queue_gestures({Gesture::Cancel}); },
       "Windows Hello authentication was cancelled or failed."},
      {"create refused", [](auto& b) { b.credentials().queue_gestures({Gesture::Fail}); },
       "Windows Hello authentication was cancelled or failed."},
      {"sign dismissed",
       [](auto& b) {
         b.credentials().queue_gestures({Gesture::Approve, Gesture::Cancel});
       },
       "Windows Hello biometric verification was cancelled."},
      {"sign call fails", [](auto& b) { b.credentials().fail_sign_calls("no agent"); },
       "TPM sign request failed: no agent"},
      {"protection fails", [](auto& b) { b.protection().fail_protect("keyring locked"); },
       "DPAPI CryptProtectData failed: keyring locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new backend for each row keeps a queued gesture or a scripted failure from reaching the
    // next one.
    ScriptedHardwareVault backend;
    c.arrange(backend);
    auto enrolled = enroll_hardware_token(vault_, key_of(3));
    ASSERT_FALSE(enrolled.has_value());
    EXPECT_EQ(enrolled.error(), c.error);
    EXPECT_FALSE(has_hardware_token(vault_));
  }
}

TEST_F(HardwareTokenTest, FailingRandomSourceDuringEnrolment) {
  korvala::test_seams::set_random_source([](std::uint8_t*, std::size_t) { return false; });
  auto enrolled = enroll_hardware_token(vault_, key_of(3));
  // Reset before the first ASSERT, because a failing ASSERT returns from the test at once and
  // would leave later tests with the failing source.
  korvala::test_seams::set_random_source(nullptr);
  ASSERT_FALSE(enrolled.has_value());
  EXPECT_EQ(enrolled.error(), "CSPRNG random generation failed");
  EXPECT_FALSE(has_hardware_token(vault_));
}

TEST_F(HardwareTokenTest, UnlockFailuresNeverYieldAKey) {
  using Record = WinHelloTokenEnvelope;
  // What the case puts in the token file, given the good token just enrolled; nothing
  // means no token file.
  using TokenText = std::function<std::optional<std::string>(const Record&)>;
  // Turns a change to the parsed record into a maker of token text. The returned lambda holds the
  // change by value since it runs long after this call has ended, and it works on a copy so that
  // the good record stays as enrolled.
  auto altered = [](std::function<void(Record&)> change) -> TokenText {
    return [change](const Record& good) {
      Record copy = good;
      change(copy);
      return std::optional<std::string>(serialize_win_hello_token(copy));
    };
  };
  auto fixed = [](std::optional<std::string> text) -> TokenText {
    return [text](const Record&) { return text; };
  };
  // Still goes through parsing and writing again, so the rows using it also show that a rewritten
  // token is as good as the enrolled one up to the point where the backend fails.
  const TokenText unchanged = altered([](Record&) {});
  struct Case {
    const char* name;
    TokenText token_text;
    std::function<void(ScriptedHardwareVault&)> arrange;
    std::string error;
  };
  const std::string mismatch = "Windows Hello signature mismatch or tampered token.";
  // The expected text tells how far the unlock got. Bytes that are not UTF-8 count as no token,
  // while readable text that does not parse is a corrupted one. Flipping the lowest bit with ^= 1
  // keeps the length, so the token still parses: in the wrapped bytes the change surfaces when
  // protection is undone, in the challenge or nonce as a mismatch.
  const std::vector<Case> cases = {
      {"no token", fixed(std::nullopt), nullptr, "Windows Hello is not enrolled for this vault."},
      {"not text", fixed("{\"key_name\":\"\xff\"}"), nullptr,
       "Windows Hello is not enrolled for this vault."},
      {"lacks nonce", fixed(R"({"key_name":"k","challenge":[1],"dpapi_wrapped_ct":[2]})"), nullptr,
       "Corrupted Windows Hello token."},
      {"not JSON", fixed("garbage"), nullptr, "Corrupted Windows Hello token."},
      {"key invalidated", unchanged,
       [&](auto& b) { b.credentials().forget_key(hardware_key_name(vault_)); },
       "Windows Hello key was invalidated or changed. Please unlock with Master Password."},
      {"open call fails", unchanged, [](auto& b) { b.credentials().fail_open_calls("bus gone"); },
       "Windows Hello failed: bus gone"},
      {"gesture dismissed", unchanged,
       [](auto& b) { b.credentials().queue_gestures({Gesture::Cancel}); },
       "Windows Hello biometric verification was cancelled."},
      {"protected bytes altered", altered([](Record& t) { t.dpapi_wrapped_ct[20] ^= 1; }), nullptr,
       "DPAPI CryptUnprotectData failed: The data is invalid."},
      {"protected bytes cut", altered([](Record& t) { t.dpapi_wrapped_ct.resize(5); }), nullptr,
       "DPAPI CryptUnprotectData failed: The data is invalid."},
      {"challenge altered", altered([](Record& t) { t.challenge[0] ^= 1; }), nullptr, mismatch},
      {"nonce altered", altered([](Record& t) { t.nonce[0] ^= 1; }), nullptr, mismatch},
      {"nonce too short", altered([](Record& t) { t.nonce.resize(8); }), nullptr, mismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHardwareVault backend;
    // Enrolled anew in each round because the credential lives in the backend just built. A token
    // from the round before would belong to a credential this backend does not hold.
    ASSERT_TRUE(enroll_hardware_token(vault_, key_of(9)).has_value());
    const Record good = parse_win_hello_token(read_text(token())).value();
    if (auto text = c.token_text(good)) {
      write_text(token(), *text);
    } else {
      fs::remove(token());
    }
    // Arranged only after the enrolment, or the enrolment would meet the failure first: a queued
    // Cancel would be spent on creating the credential. Rows with nullptr hold an empty
    // std::function, and calling that throws.
    if (c.arrange) c.arrange(backend);
    auto key = unlock_with_windows_hello(vault_);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), c.error);
  }
}

TEST_F(HardwareTokenTest, TokenThatIsNotASmallRegularFileReadsAsNotEnrolledAtOnce) {
  ASSERT_TRUE(enroll_hardware_token(vault_, key_of(3)).has_value());
  const std::string good = read_text(token());
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  // A FIFO without a writer would block a plain open for reading, and /dev/zero never reaches its
  // end, so a reader that does not check the file type and size first would hang here.
  const Case cases[] = {
      {"folder", [](const fs::path& at) { fs::create_directory(at); }},
      {"FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
      {"valid token padded past 64 KiB",
       [&](const fs::path& at) {
         // Pads to 65,537 bytes, one past the limit. The parser accepts white space after the
         // document, so only the size can be the reason for refusal.
         write_text(at, good + std::string(64 * 1024 + 1 - good.size(), ' '));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the good token in the first round and the planted object in later ones. remove_all
    // also takes a folder, and for a link it removes the link and not its target.
    fs::remove_all(token());
    c.plant(token());
    auto key = unlock_with_windows_hello(vault_);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), "Windows Hello is not enrolled for this vault.");
  }
  // Exactly at the limit it is still a token.
  fs::remove_all(token());
  // 65,536 bytes in total, the largest size still read. Together with the padded row above this
  // pins the limit to the byte.
  write_text(token(), good + std::string(64 * 1024 - good.size(), ' '));
  auto key = unlock_with_windows_hello(vault_);
  ASSERT_TRUE(key.has_value()) << key.error();
}

TEST_F(HardwareTokenTest, RemovalShredsTheTokenAndDeletesTheCredential) {
  ASSERT_TRUE(enroll_hardware_token(vault_, key_of(4)).has_value());
  remove_hardware_token(vault_);
  EXPECT_FALSE(has_hardware_token(vault_));
  EXPECT_FALSE(backend_.credentials().has_key(hardware_key_name(vault_)));
  // Nothing left to remove is no failure.
  remove_hardware_token(vault_);
  // The second removal found neither token nor credential, yet the backend was asked again.
  // Deleting the credential therefore does not depend on a token file being there.
  EXPECT_EQ(backend_.credentials().removed(),
            (std::vector<std::string>{hardware_key_name(vault_), hardware_key_name(vault_)}));
}

}  // namespace
