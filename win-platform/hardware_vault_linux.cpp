// Quick-unlock token naming and presence, from the path's own bytes.
#include <openssl/evp.h>

#include <system_error>

#include "korvala/common/user_only_folders.h"
#include "korvala/platform/hardware_vault.h"
#include "korvala/platform/win_security.h"
#include "korvala/unicode/unicode.h"

namespace korvala::platform {

namespace {

// The path is hashed as spelled, without being made absolute or resolved, so a relative and an
// absolute spelling of one vault give different digests.
std::string path_digest_hex(const std::filesystem::path& vault_path) {
  // Ill-formed UTF-8 becomes U+FFFD inside to_lower, as the path's text form would.
  std::string lowered = unicode::to_lower(vault_path.native());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(lowered.data(), lowered.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: byte 0xA7 becomes "a7", so a 32-byte SHA-256 yields 64 digits.
    text.push_back(hex[digest[i] >> 4]);
    text.push_back(hex[digest[i] & 0x0F]);
  }
  return text;
}

}  // namespace

std::string hardware_key_name(const std::filesystem::path& vault_path) {
  // These 16 digits also begin the token's file name; changing the prefix or the cut would miss
  // credentials stored under the old name.
  return "Korvala.TPM." + path_digest_hex(vault_path).substr(0, 16);
}

std::filesystem::path hardware_token_path(const std::filesystem::path& vault_path) {
  std::filesystem::path folder = local_data_dir() / "Korvala" / "HardwareTokens";
  (void)make_user_only_directories(folder);
  return folder / (path_digest_hex(vault_path).substr(0, 32) + ".winhello");
}

bool has_hardware_token(const std::filesystem::path& vault_path) {
  std::error_code ignored;
  // Asking also creates the token folder, through hardware_token_path. An error while checking
  // gives false, the same as no token.
  return std::filesystem::exists(hardware_token_path(vault_path), ignored);
}

}  // namespace korvala::platform
