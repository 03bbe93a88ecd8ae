// Reading an import file into complete items: our own JSON backup, a JSON export with an
// "items" array, or CSV with a header row; and the lines of a .env text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "korvala/vault/item_details.h"
#include "korvala/vault/item_secret.h"

namespace korvala {

// The items of the file in file order, or one of the error texts below. Never touches a
// vault. Built items are new (fresh ids, now as both times); backup items come unchanged.
Expected<std::vector<FullVaultItem>, std::string> parse_import_file(
    std::span<const std::uint8_t> bytes);

inline constexpr std::string_view import_error_empty_file = "Empty import file";
inline constexpr std::string_view import_error_invalid_json_prefix = "Invalid Korvala JSON: ";
inline constexpr std::string_view import_error_unrecognized_csv = "Unrecognized CSV format";
inline constexpr std::string_view import_error_csv_header =
    "CSV header missing Title/URL/Username columns";

// Header names each column is known by, lower-case, in the order they are tried.
inline constexpr std::array<std::string_view, 5> csv_title_synonyms = {
    "title", "name", "service", "tiêu đề", "tên",
};
inline constexpr std::array<std::string_view, 6> csv_url_synonyms = {
    "url", "website", "login_uri", "origin", "trang web", "địa chỉ",
};
inline constexpr std::array<std::string_view, 7> csv_username_synonyms = {
    "username", "user name", "login_username", "user", "account", "tên người dùng", "tài khoản",
};
inline constexpr std::array<std::string_view, 4> csv_password_synonyms = {
    "password",
    "login_password",
    "pass",
    "mật khẩu",
};
inline constexpr std::array<std::string_view, 5> csv_notes_synonyms = {
    "notes", "note", "comments", "extra", "ghi chú",
};
inline constexpr std::array<std::string_view, 5> csv_totp_synonyms = {
    "otpauth", "totp", "login_totp", "one-time password", "mã xác thực",
};
inline constexpr std::array<std::string_view, 4> csv_folder_synonyms = {
    "folder",
    "grouping",
    "group",
    "thư mục",
};

// The column of the first synonym that some header cell equals (the first such cell),
// or none. The header cells are compared as given: prepared ones come from
// prepare_csv_header_cell.
std::optional<std::size_t> find_csv_column(std::span<const SecretText> header,
                                           std::span<const std::string_view> synonyms);

// A header cell as the synonyms are written: U+FEFF removed at both ends, then white
// space trimmed, then ASCII letters lower-cased (other letters keep their case).
SecretText prepare_csv_header_cell(std::string_view cell);

// The cell in `column` trimmed; empty when the column is none or the row is shorter.
SecretText csv_cell(std::span<const SecretText> row, std::optional<std::size_t> column);

// The variables of a .env text: one per line KEY=value, with KEY of A-Z, 0-9 and "_"
// only (empty allowed); blank lines, "#" comments and other lines give nothing. Each
// pair has a fresh id and is secret.
std::vector<EnvVarPair> parse_env_text(std::string_view text);

}  // namespace korvala
