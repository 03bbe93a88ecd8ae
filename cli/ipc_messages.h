// The bridge's request and answer as korvi sends and reads them: its own JSON writer
// for the request line and its own strict reader for the answer line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "secret_string.h"

namespace korvi {

struct IpcAction {
  enum class Kind { Ping, FetchEnv, FetchSecret, FetchSsh };
  Kind kind = Kind::Ping;
  SecretString project_slug;                // FetchEnv
  std::optional<SecretString> environment;  // FetchEnv; written as null when absent
  SecretString query;                       // FetchSecret, FetchSsh
  bool include_totp = false;                // FetchSecret
};

struct IpcRequest {
  IpcAction action;
  std::string callerName;
  std::uint32_t callerPid = 0;
};

struct EnvPair {
  SecretString name;
  SecretString value;
};

struct IpcResponse {
  bool ok = false;
  std::optional<SecretString> error;
  std::optional<SecretString> title;
  std::optional<SecretString> username;
  std::optional<SecretString> secretValue;
  std::optional<SecretString> totpCode;
  std::optional<std::vector<EnvPair>> envVars;
  std::optional<SecretString> sshHost;
  std::optional<std::int32_t> sshPort;
  std::optional<SecretString> sshUser;
  std::optional<SecretString> sshJumpHost;
  std::optional<SecretString> sshPrivateKeyPem;
};

// Compact JSON, keys in the fixed order, ended by one line feed.
SecretString write_request_line(const IpcRequest& request);

// Reads one answer (object or twelve-element array form). On failure returns false and
// sets `error` to a description that ends with " at line L column C".
bool read_response(std::string_view text, IpcResponse& out, std::string& error);

// Unicode White_Space removed from both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text) noexcept;

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace korvi
