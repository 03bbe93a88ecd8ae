// Attachments: adding, reading and removing an item's files as sealed chunks.
#include "korvala/vault/attachments.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "item_record.h"
#include "korvala/vault/item_store.h"
#include "korvala/vault/vault_file.h"

namespace korvala {

namespace {

using item_record::locked;

// Joins both ids, record first, into the 32 bytes that give each attachment its own subkey.
// put_attachment and read_attachment must build it identically: swapping the halves would make
// stored chunks unreadable.
std::array<std::uint8_t, 32> attachment_context(const Uuid& record_id, const Uuid& attachment_id) {
  std::array<std::uint8_t, 32> context{};
  std::copy(record_id.begin(), record_id.end(), context.begin());
  std::copy(attachment_id.begin(), attachment_id.end(), context.begin() + 16);
  return context;
}

// Binds by position, so the order here must stay in step with the parameters of sql::put_chunk.
// The 32-bit index always fits the 64-bit column value.
Expected<void, VaultError> insert_chunk(SqliteConnection& connection, const Uuid& attachment_id,
                                        const Uuid& record_id, std::uint32_t index,
                                        const SealedValue& sealed) {
  KORVALA_TRY(statement, connection.prepare(sql::put_chunk));
  KORVALA_TRY_VOID(statement.bind_blob(1, attachment_id));
  KORVALA_TRY_VOID(statement.bind_blob(2, record_id));
  KORVALA_TRY_VOID(statement.bind_int64(3, index));
  KORVALA_TRY_VOID(statement.bind_blob(4, sealed.nonce));
  KORVALA_TRY_VOID(statement.bind_blob(5, sealed.ciphertext));
  return statement.run();
}

// Seals and stores every chunk of the content; an empty content is one padded chunk.
Expected<void, VaultError> store_chunks(SqliteConnection& connection, ByteView content,
                                        ByteView subkey, const Uuid& vault_id,
                                        const Uuid& record_id, const Uuid& attachment_id) {
  // Empty content still gets a row, because read_attachment reports an attachment without rows as
  // not found. It recognises this padded form by a byteSize of 0, so the padding choice here and
  // there must agree.
  if (content.empty()) {
    KORVALA_TRY(sealed, aes_gcm_seal(content, subkey,
                                     attachment_chunk_aad(vault_id, record_id, attachment_id, 0),
                                     true, 256));
    return insert_chunk(connection, attachment_id, record_id, 0, sealed);
  }
  std::uint32_t index = 0;
  // The last chunk may be shorter. Content one byte longer than attachment_chunk_size gives two
  // rows: index 0 with a full chunk and index 1 with a single byte.
  for (std::size_t offset = 0; offset < content.size(); offset += attachment_chunk_size, ++index) {
    const ByteView chunk =
        content.subspan(offset, std::min(attachment_chunk_size, content.size() - offset));
    // The additional data ties the ciphertext to its vault, record, attachment and position, so a
    // chunk copied to another place fails to open.
    KORVALA_TRY(
        sealed,
        aes_gcm_seal(chunk, subkey, attachment_chunk_aad(vault_id, record_id, attachment_id, index),
                     false, 1));
    KORVALA_TRY_VOID(insert_chunk(connection, attachment_id, record_id, index, sealed));
  }
  return {};
}

// One error for a gap in the chunks, an exhausted index and a digest mismatch, the same kind for
// each, so callers cannot tell these cases apart.
VaultError aead_failure() { return VaultError(CryptoError::of(CryptoError::Kind::AeadFailure)); }

}  // namespace

// Two lower-case digits per byte, high half first: the byte 167 is 10 * 16 + 7 and becomes "a7".
// The 32-byte digest thus gives 64 characters. read_attachment compares this text exactly, so its
// letter case is part of the stored format.
std::string sha256_hex(ByteView bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const int ok = EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  check(ok == 1 && length == 32, "SHA-256 digest failed");
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(digits[digest[i] >> 4]);
    out.push_back(digits[digest[i] & 15]);
  }
  return out;
}

// Adds a file under a fresh id and returns its description. The work is done on copies, and the
// state's own summary is replaced only after the transaction has succeeded, so a failure leaves
// the summary in memory as it was.
Expected<VaultAttachmentMeta, VaultError> put_attachment(VaultEngine& engine, const Uuid& item_id,
                                                         std::string file_name,
                                                         std::string mime_type, ByteView content) {
  return engine.with_state(
      [&](VaultEngineState& state) -> Expected<VaultAttachmentMeta, VaultError> {
        KORVALA_TRY(unlocked, item_record::require_unlocked(state));
        const auto found = state.summaries.find(item_id);
        if (found == state.summaries.end()) return unexpected(VaultError::item_not_found(item_id));
        VaultItemSummary summary = found->second;
        // The secret does not change, but rewrite_item_record takes the summary and the secret
        // together, so it must be read first.
        KORVALA_TRY(secret, read_vault_item_secret(unlocked.connection, item_id,
                                                   unlocked.key.bytes(), unlocked.vault_id));
        // Adding a file counts as an edit of the item. The merge compares revisions before times,
        // so without the increase a synced copy holding this attachment might not win over an
        // older one.
        KORVALA_TRY(revision, item_record::next_revision(summary.revision));

        VaultAttachmentMeta meta;
        KORVALA_TRY(attachment_id, new_uuid_v4());
        meta.id = attachment_id;
        meta.fileName = std::move(file_name);
        meta.mimeType = std::move(mime_type);
        meta.byteSize = content.size();
        // Taken over the whole plaintext and not per chunk; read_attachment recomputes it to
        // detect a missing or additional chunk at the end.
        meta.sha256Hex = sha256_hex(content);
        meta.createdAt = now_unix_millis();

        KORVALA_TRY(subkey,
                    derive_subkey(unlocked.key.bytes(), label_bytes(labels::attachment_purpose),
                                  attachment_context(item_id, meta.id)));
        SqliteConnection& connection = unlocked.connection;
        // The chunks and the item record that lists them are written in the same transaction, so
        // neither is stored without the other.
        auto written = item_record::in_transaction(connection, [&]() -> Expected<void, VaultError> {
          KORVALA_TRY_VOID(store_chunks(connection, content, subkey.bytes(), unlocked.vault_id,
                                        item_id, meta.id));
          // Copied and not moved, since meta is still returned to the caller afterwards.
          summary.attachments.push_back(meta);
          summary.revision = revision;
          summary.updatedAt = now_unix_millis();
          return item_record::rewrite_item_record(connection, summary, secret, unlocked.key.bytes(),
                                                  unlocked.vault_id);
        });
        // Comes before the check of written so that the subkey is wiped whether the transaction
        // succeeded or failed.
        unlock_and_wipe_secret(subkey);
        if (!written) return unexpected(std::move(written).error());
        state.summaries.insert_or_assign(item_id, std::move(summary));
        return meta;
      });
}

// Returns the whole content only after each chunk has opened in order and the digest of the joined
// plaintext matches. An unknown item is reported as a missing attachment here, unlike in
// put_attachment and remove_attachment, which report a missing item.
Expected<SecureBytes, VaultError> read_attachment(VaultEngine& engine, const Uuid& item_id,
                                                  const Uuid& attachment_id) {
  return engine.with_state([&](VaultEngineState& state) -> Expected<SecureBytes, VaultError> {
    if (!state.master_key || !state.vault_uuid) return unexpected(locked());
    check(state.connection != nullptr, "unlocked engine without a connection");
    const auto found = state.summaries.find(item_id);
    if (found == state.summaries.end()) {
      return unexpected(VaultError::attachment_not_found(attachment_id));
    }
    const auto& attachments = found->second.attachments;
    const auto meta =
        std::find_if(attachments.begin(), attachments.end(),
                     [&](const VaultAttachmentMeta& m) { return m.id == attachment_id; });
    if (meta == attachments.end())
      return unexpected(VaultError::attachment_not_found(attachment_id));
    const Uuid vault_id = *state.vault_uuid;

    // Must use the same purpose label and id order as put_attachment, or the chunks will not open.
    KORVALA_TRY(subkey,
                derive_subkey(state.master_key->bytes(), label_bytes(labels::attachment_purpose),
                              attachment_context(item_id, attachment_id)));
    KORVALA_TRY(statement, state.connection->prepare(sql::select_chunks));
    KORVALA_TRY_VOID(statement.bind_blob(1, attachment_id));
    KORVALA_TRY_VOID(statement.bind_blob(2, item_id));
    SecureBytes content;
    // byteSize comes from the file: reserve no more than any attachment can hold.
    content.reserve(static_cast<std::size_t>(std::min(meta->byteSize, attachment_size_limit)));
    // Rows must arrive as 0, 1, 2 and so on. The counter is both the position a row is checked
    // against and the one fed into the additional data.
    std::uint32_t expected_index = 0;
    std::size_t rows = 0;
    for (;;) {
      KORVALA_TRY(has_row, statement.step());
      if (!has_row) break;
      const auto index = statement.column_int64(0);
      const auto nonce = statement.column_blob(1);
      const auto ciphertext = statement.column_blob(2);
      // A missing value means the column did not hold the expected type. It is rejected before the
      // values are dereferenced below.
      if (!index || !nonce || !ciphertext) {
        return unexpected(VaultError::sqlite("vault_attachments column of the wrong type"));
      }
      // The chunk position is a 32-bit count; a larger stored value does not convert.
      if (*index < 0 || *index > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
        return unexpected(VaultError::sqlite("vault_attachments chunk_index out of range"));
      }
      // A gap or a moved row: the chunk order is part of what is authenticated.
      if (*index != static_cast<std::int64_t>(expected_index)) return unexpected(aead_failure());
      // Only the single chunk of an empty attachment was sealed with padding. For other content,
      // opening with padding would not match how store_chunks sealed it.
      const bool padded = expected_index == 0 && meta->byteSize == 0;
      KORVALA_TRY(plaintext, aes_gcm_open(*nonce, *ciphertext, subkey.bytes(),
                                          attachment_chunk_aad(vault_id, item_id, attachment_id,
                                                               expected_index),
                                          padded));
      content.insert(content.end(), plaintext.begin(), plaintext.end());
      ++rows;
      // Stops before the increment would wrap to 0, after which a further row with index 0 would
      // look like the next one in order.
      if (expected_index == std::numeric_limits<std::uint32_t>::max()) {
        return unexpected(aead_failure());
      }
      ++expected_index;
    }
    unlock_and_wipe_secret(subkey);
    // Without this check, an attachment whose rows are all gone would go on to the digest
    // comparison and be reported as an authentication failure instead of as not found.
    if (rows == 0) return unexpected(VaultError::attachment_not_found(attachment_id));
    // Catches a missing last chunk or an extra one.
    if (sha256_hex(content) != meta->sha256Hex) return unexpected(aead_failure());
    return content;
  });
}

// Removes the chunks and the description in one transaction, then updates the summary in memory.
// Nothing here requires the item to list the id: with an unlisted one erase_if drops nothing, and
// the item is still rewritten with a new revision.
Expected<void, VaultError> remove_attachment(VaultEngine& engine, const Uuid& item_id,
                                             const Uuid& attachment_id) {
  return engine.with_state([&](VaultEngineState& state) -> Expected<void, VaultError> {
    KORVALA_TRY(unlocked, item_record::require_unlocked(state));
    const auto found = state.summaries.find(item_id);
    if (found == state.summaries.end()) return unexpected(VaultError::item_not_found(item_id));
    // A copy, so the summary held by the state still lists the attachment if the transaction
    // fails.
    VaultItemSummary summary = found->second;
    KORVALA_TRY(secret, read_vault_item_secret(unlocked.connection, item_id, unlocked.key.bytes(),
                                               unlocked.vault_id));
    KORVALA_TRY(revision, item_record::next_revision(summary.revision));
    SqliteConnection& connection = unlocked.connection;
    // The chunks go only together with the description that names them.
    KORVALA_TRY_VOID(item_record::in_transaction(connection, [&]() -> Expected<void, VaultError> {
      {
        // The inner block ends the statement's life before rewrite_item_record uses the same
        // connection. Binding both ids limits the delete to chunks of this attachment that belong
        // to this item.
        KORVALA_TRY(statement, connection.prepare(sql::delete_attachment));
        KORVALA_TRY_VOID(statement.bind_blob(1, attachment_id));
        KORVALA_TRY_VOID(statement.bind_blob(2, item_id));
        KORVALA_TRY_VOID(statement.run());
      }
      std::erase_if(summary.attachments,
                    [&](const VaultAttachmentMeta& m) { return m.id == attachment_id; });
      // A removal raises the revision just as an addition does, so the merge sees it as a newer
      // state of the item.
      summary.revision = revision;
      summary.updatedAt = now_unix_millis();
      return item_record::rewrite_item_record(connection, summary, secret, unlocked.key.bytes(),
                                              unlocked.vault_id);
    }));
    // Reached only after the transaction has succeeded, which keeps the summary in memory equal to
    // the one written.
    state.summaries.insert_or_assign(item_id, std::move(summary));
    return {};
  });
}

}  // namespace korvala
