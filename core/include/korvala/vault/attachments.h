// Files attached to items: stored in sealed 64 KiB chunks, each bound to its vault, item,
// attachment and position, and described in the item's summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "korvala/crypto/sealing.h"
#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "korvala/vault/item_summary.h"
#include "korvala/vault/uuid.h"
#include "korvala/vault/vault_engine.h"
#include "korvala/vault/vault_error.h"

namespace korvala {

inline constexpr std::size_t attachment_chunk_size = 65536;
// The largest file the program attaches; reading never reserves more than this up front.
inline constexpr std::uint64_t attachment_size_limit = 33554432;

// Adds the content as a new attachment of the item, in one transaction with the rewrite
// of the item's record. Returns the new description (also appended to the summary).
Expected<VaultAttachmentMeta, VaultError> put_attachment(VaultEngine& engine, const Uuid& item_id,
                                                         std::string file_name,
                                                         std::string mime_type, ByteView content);
// The whole content, checked against the description's SHA-256 digest.
Expected<SecureBytes, VaultError> read_attachment(VaultEngine& engine, const Uuid& item_id,
                                                  const Uuid& attachment_id);
// Deletes the attachment's chunks (of this item only) and drops its description, in one
// transaction with the rewrite of the item's record.
Expected<void, VaultError> remove_attachment(VaultEngine& engine, const Uuid& item_id,
                                             const Uuid& attachment_id);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(ByteView bytes);

}  // namespace korvala
