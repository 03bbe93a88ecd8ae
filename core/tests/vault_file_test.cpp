// The JSON records inside the vault file and the row-level operations on meta rows and
// key slots.
#include "korvala/vault/vault_file.h"

#include <gmock/gmock.h>

#include "korvala/vault/vault_records_json.h"
#include "vault_test_support.h"

namespace korvala {
namespace {

using ::testing::HasSubstr;
using testing::VaultTest;

// The span borrows the text and copies nothing, so the string must outlive its use. A temporary
// argument lasts until the end of the full expression, which covers a direct call.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Base64 turns 32 bytes into 44 characters: ten full groups of three bytes give 40, and the last
// two bytes give three more plus one '=' of padding.
const std::string kKey44 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";  // bytes 0..31

TEST(VaultRecordsJson, SlotPayloadIsWrittenCompactInKeyOrder) {
  SlotPayload payload;
  for (int i = 0; i < 32; ++i) payload.masterKey.push_back(static_cast<std::uint8_t>(i));
  payload.isDecoyPartition = true;
  payload.slotIndex = 1;
  // A double holding a whole number must be written as plain digits, with no decimal point or
  // exponent.
  payload.createdAt = 1700000000123.0;
  SecureBytes out;
  serialize_slot_payload(payload, out);
  EXPECT_EQ(std::string(out.begin(), out.end()),
            R"({"masterKey":")" + kKey44 +
                R"(","isDecoyPartition":true,"slotIndex":1,"createdAt":1700000000123})");
}

// The reader takes an object with its fields in any order, skips unknown fields, and also takes an
// array whose values stand in field order. A missing field, a repeated field or an array of the
// wrong length is an error. The creation time may be a number or an ISO date text.
TEST(VaultRecordsJson, SlotPayloadReaderTable) {
  struct Case {
    std::string json;
    const char* failure;  // nullptr: reads
  };
  const Case cases[] = {
      {R"({"masterKey":")" + kKey44 + R"(","isDecoyPartition":false,"slotIndex":0,"createdAt":5})",
       nullptr},
      {R"({"createdAt":"2024-01-02T03:04:05Z","slotIndex":0,"extra":[1],"isDecoyPartition":false,"masterKey":")" +
           kKey44 + R"("})",
       nullptr},
      {R"([")" + kKey44 + R"(",false,0,5])", nullptr},
      {R"([")" + kKey44 + R"(",false,0])", "struct SlotPayload with 4 elements"},
      {R"({"masterKey":")" + kKey44 + R"(","isDecoyPartition":false,"slotIndex":0})", "createdAt"},
      {R"({"masterKey":")" + kKey44.substr(0, 43) +
           R"(","isDecoyPartition":false,"slotIndex":0,"createdAt":5})",
       ""},
      {R"({"masterKey":")" + kKey44 + R"(","masterKey":")" + kKey44 +
           R"(","isDecoyPartition":false,"slotIndex":0,"createdAt":5})",
       "masterKey"},
      {R"("text")", "struct SlotPayload"},
  };
  // The JSON text goes into the trace because the cases have no names; a failure then shows which
  // input caused it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = deserialize_slot_payload(bytes_of(c.json));
    if (c.failure == nullptr) {
      ASSERT_TRUE(read.has_value()) << read.error().message;
      EXPECT_EQ(read->masterKey.size(), 32u);
      // Checking the last byte as well as the size shows that the final, padded base64 group was
      // decoded.
      EXPECT_EQ(read->masterKey[31], 31);
    } else {
      ASSERT_FALSE(read.has_value());
      // An empty expected text is found in any message, so those rows require a failure without
      // fixing its wording. One such row cuts the key to 43 characters, which removes just the '='
      // padding.
      EXPECT_THAT(read.error().message, HasSubstr(c.failure));
    }
  }
}

TEST(VaultRecordsJson, EnvelopeFormsOfTheThreeRecordKinds) {
  struct Case {
    EncryptedRecordHeaderEnvelope envelope;
    const char* json;
  };
  // Slot index 0 is a real value and must be written, while an unset optional is left out
  // entirely. Testing the index for zero instead of for presence would lose it.
  EncryptedRecordHeaderEnvelope sentinel;
  sentinel.isSentinel = true;
  sentinel.slotIndex = 0;
  const Case cases[] = {
      {EncryptedRecordHeaderEnvelope{}, R"({"isSentinel":false})"},
      {sentinel, R"({"isSentinel":true,"slotIndex":0})"},
  };
  for (const Case& c : cases) {
    std::string out;
    serialize_record_envelope(c.envelope, out);
    EXPECT_EQ(out, c.json);
  }
  EncryptedRecordHeaderEnvelope item;
  item.summary = new_vault_item_summary(ItemCategory::Wifi, "Home");
  std::string out;
  serialize_record_envelope(item, out);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // text after the id's opening quote is left to the round trip below.
  EXPECT_EQ(out.rfind(R"({"isSentinel":false,"summary":{"id":")", 0), 0u) << out;
  auto back = deserialize_record_envelope(bytes_of(out));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->summary, item.summary);
}

// The optional fields may be absent, null or, in the array form, cut off at the end, so [true] and
// [true,1] both read. The flag is required, and a fourth array element is refused rather than
// ignored.
TEST(VaultRecordsJson, EnvelopeReaderTable) {
  struct Case {
    const char* json;
    const char* failure;
    // The defaults let the failing rows stop after the expected text, as these two values are
    // compared only when the read succeeds.
    bool sentinel = false;
    std::optional<std::int32_t> slot = std::nullopt;
  };
  const Case cases[] = {
      {R"({"isSentinel":true,"slotIndex":1})", nullptr, true, 1},
      {R"({"slotIndex":null,"isSentinel":false,"summary":null})", nullptr, false, std::nullopt},
      {R"([true])", nullptr, true, std::nullopt},
      {R"([true,1])", nullptr, true, 1},
      {R"([true,1,null,4])", "struct EncryptedRecordHeaderEnvelope with 3 elements"},
      {R"({"slotIndex":1})", "isSentinel"},
      {R"(7)", "struct EncryptedRecordHeaderEnvelope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = deserialize_record_envelope(bytes_of(c.json));
    if (c.failure == nullptr) {
      ASSERT_TRUE(read.has_value()) << read.error().message;
      EXPECT_EQ(read->isSentinel, c.sentinel);
      EXPECT_EQ(read->slotIndex, c.slot);
      EXPECT_FALSE(read->summary.has_value());
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_THAT(read.error().message, HasSubstr(c.failure));
    }
  }
}

// All three parameters are required in both forms. Whitespace around the value is accepted but
// further text after it is not, a negative count fails, and a repeated field fails even when both
// values agree.
TEST(VaultRecordsJson, Argon2idParamsReaderTable) {
  EXPECT_EQ(argon2id_params_json(Argon2idParams{3, 131072, 4}),
            R"({"iterations":3,"memoryKiB":131072,"lanes":4})");
  struct Case {
    const char* json;
    const char* failure;
  };
  const Case cases[] = {
      {R"({"lanes":4,"memoryKiB":131072,"iterations":3,"other":true})", nullptr},
      {R"([3,131072,4])", nullptr},
      {R"( [3,131072,4] )", nullptr},
      {R"([3,131072])", "struct Argon2idParams with 3 elements"},
      {R"({"iterations":3,"memoryKiB":131072})", "lanes"},
      {R"({"iterations":3,"iterations":3,"memoryKiB":131072,"lanes":4})", "iterations"},
      {R"({"iterations":-3,"memoryKiB":131072,"lanes":4})", ""},
      {R"([3,131072,4] x)", ""},
      {R"(null)", "struct Argon2idParams"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = deserialize_argon2id_params(bytes_of(c.json));
    if (c.failure == nullptr) {
      ASSERT_TRUE(read.has_value()) << read.error().message;
      // One expected value serves the successful rows, since each of them spells the same
      // parameters in a different form.
      EXPECT_EQ(*read, (Argon2idParams{3, 131072, 4}));
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_THAT(read.error().message, HasSubstr(c.failure));
    }
  }
}

// Works on a bare connection with the tables created by the script, so rows can be written and
// damaged directly without unlocking a vault.
class VaultFileRows : public VaultTest {
 protected:
  void SetUp() override {
    // The base class has to run first because the path opened below is inherited from it.
    VaultTest::SetUp();
    auto connection = SqliteConnection::open(path_, true);
    ASSERT_TRUE(connection.has_value());
    connection_ = std::move(*connection);
    ASSERT_TRUE(connection_->exec(vault_creation_script).has_value());
  }
  void TearDown() override {
    // The connection is closed before the base class tears down, so no open handle on the vault
    // file outlasts this fixture.
    connection_.reset();
    VaultTest::TearDown();
  }
  std::unique_ptr<SqliteConnection> connection_;
};

TEST_F(VaultFileRows, MetaRowsAreBlobsAndAMissingKeyIsNoError) {
  ASSERT_TRUE(put_vault_meta(*connection_, "magic", bytes_of("KRVVAULT1")).has_value());
  auto magic = get_vault_meta(*connection_, "magic");
  ASSERT_TRUE(magic.has_value());
  EXPECT_EQ(*magic, std::vector<std::uint8_t>(vault_magic.begin(), vault_magic.end()));
  // A missing key comes back as a successful result holding an empty optional. The caller must
  // therefore check two levels: whether the read worked, then whether the row exists.
  auto missing = get_vault_meta(*connection_, "vault_uuid");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  // The characters are the same as before, but they are now stored as SQLite text instead of a
  // blob. The reader checks the storage type and does not convert. The update needs no WHERE
  // because the table holds a single row.
  ASSERT_TRUE(connection_->exec("UPDATE vault_meta SET val = 'KRVVAULT1';").has_value());
  EXPECT_EQ(get_vault_meta(*connection_, "magic").error().kind, VaultError::Kind::InvalidFormat);
}

// Three different causes give the same error kind: a text value where a blob belongs, a slot index
// out of range, and a missing table. Callers therefore see a damaged file and not a plain SQLite
// error.
TEST_F(VaultFileRows, SlotReadsTurnEveryFailureIntoInvalidFormat) {
  ASSERT_TRUE(
      connection_->exec("INSERT INTO vault_slots VALUES (0, x'00', x'00', 'text');").has_value());
  EXPECT_EQ(read_key_slots(*connection_).error().kind, VaultError::Kind::InvalidFormat);
  ASSERT_TRUE(connection_->exec("DELETE FROM vault_slots;").has_value());
  // The index is 2^32, one past the largest unsigned 32-bit value. Cutting it to 32 bits would
  // turn it into 0, a valid-looking slot, so the range has to be checked before narrowing.
  ASSERT_TRUE(connection_->exec("INSERT INTO vault_slots VALUES (4294967296, x'00', x'00', x'00');")
                  .has_value());
  EXPECT_EQ(read_key_slots(*connection_).error().kind, VaultError::Kind::InvalidFormat);
  ASSERT_TRUE(connection_->exec("DROP TABLE vault_slots;").has_value());
  EXPECT_EQ(read_key_slots(*connection_).error().kind, VaultError::Kind::InvalidFormat);
}

TEST_F(VaultFileRows, RewritingASlotDrawsFreshSaltNonceAndCiphertext) {
  const Uuid vault_id{1, 2, 3};
  std::vector<std::uint8_t> key(32, 7);
  // Writing the same slot twice and then finding one row shows that a write replaces the slot's
  // row instead of adding another or failing on the existing index.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(write_key_slot(*connection_, 1, bytes_of("pw"), std::nullopt, key, false, vault_id,
                               testing::kCheapParams)
                    .has_value());
  }
  auto first = read_key_slots(*connection_);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->size(), 1u);
  // Password, key, vault id and parameters are the same as before, so any difference between the
  // two rows comes from newly drawn values.
  ASSERT_TRUE(write_key_slot(*connection_, 1, bytes_of("pw"), std::nullopt, key, false, vault_id,
                             testing::kCheapParams)
                  .has_value());
  auto second = read_key_slots(*connection_);
  ASSERT_EQ(second->size(), 1u);
  // Both references point into the vectors held by the two results, which stay alive to the end of
  // the test.
  const KeySlotRow& a = first->front();
  const KeySlotRow& b = second->front();
  EXPECT_EQ(b.salt.size(), 16u);
  EXPECT_EQ(b.wrapped_key.size(), 272u);
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_NE(a.wrapped_key, b.wrapped_key);

  // The payload opens under the slot's own index only.
  auto kek = argon2id_derive_kek(bytes_of("pw"), b.salt, std::nullopt, testing::kCheapParams);
  ASSERT_TRUE(kek.has_value());
  EXPECT_TRUE(aes_gcm_open(b.nonce, b.wrapped_key, kek->bytes(), slot_aad(vault_id, 1), true));
  // Key, nonce and ciphertext are those that just opened; only the index in the additional
  // authenticated data differs. A wrapped key copied to another slot's row would fail in the same
  // way.
  EXPECT_FALSE(aes_gcm_open(b.nonce, b.wrapped_key, kek->bytes(), slot_aad(vault_id, 0), true));
}

}  // namespace
}  // namespace korvala
