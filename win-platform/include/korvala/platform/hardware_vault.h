// Quick-unlock tokens kept per vault file: where a vault's token lives and whether it
// is there.
#pragma once

#include <filesystem>
#include <string>

namespace korvala::platform {

// Key credential name: "Korvala.TPM." and 16 hex digits of SHA-256 over the
// lower-cased path text.
std::string hardware_key_name(const std::filesystem::path& vault_path);

// <data folder>/Korvala/HardwareTokens/<32 hex digits>.winhello; creates the folder
// (a failure is ignored). Paths that differ only in letter case share one token.
std::filesystem::path hardware_token_path(const std::filesystem::path& vault_path);

// True when the token file exists; its content is not looked at.
bool has_hardware_token(const std::filesystem::path& vault_path);

// Whether the platform authenticator can be used on this machine.
bool is_windows_hello_available();

}  // namespace korvala::platform
