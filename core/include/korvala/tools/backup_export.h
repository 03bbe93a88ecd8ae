// The texts of a plaintext backup: a six-column CSV for other password managers and the
// program's own JSON list of full items, both built in wiping buffers.
#pragma once

#include <string_view>
#include <vector>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/vault/item_secret.h"

namespace korvala {

inline constexpr std::string_view backup_csv_header = "Title,URL,Username,Password,Notes,OTPAuth";

// Quoted, with quotes doubled, when the text holds a comma, a quote, LF or CR; else as it
// is. Leading "=", "+", "-" or "@" stay: escaping them would change the passwords every
// importer reads back.
SecretText csv_escape_field(std::string_view text);

// The header, then one line per item that is not trashed (title, primary URL, main account
// text, password, notes, TOTP secret), joined by LF with no line break at the end.
SecretText backup_csv_text(const std::vector<FullVaultItem>& items);

// The items in the given order as the indented JSON list the import reads back.
SecretText backup_json_text(const std::vector<FullVaultItem>& items);

// Exactly "csv" selects the CSV text; any other format the JSON backup.
SecretText vault_backup_text(std::string_view format, const std::vector<FullVaultItem>& items);

}  // namespace korvala
