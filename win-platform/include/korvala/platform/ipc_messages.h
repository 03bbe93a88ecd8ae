// The CLI bridge's messages: one request line from korvi, one answer line back, read and
// written through the program's strict JSON layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "korvala/json/json_error.h"

namespace korvala::platform {

struct KorviIPCAction {
  enum class Kind { Ping, FetchEnv, FetchSecret, FetchSsh };
  Kind kind = Kind::Ping;
  std::string project_slug;                // FetchEnv
  std::optional<std::string> environment;  // FetchEnv: none means no filter
  std::string query;                       // FetchSecret, FetchSsh
  bool include_totp = false;               // FetchSecret
};

struct KorviIPCRequest {
  KorviIPCAction action;
  std::string callerName;  // carries no authority
  std::uint32_t callerPid = 0;
};

// Every field starts absent and "ok" false; absent fields are written as null.
struct KorviIPCResponse {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<std::string> title;
  std::optional<SecretText> username;
  std::optional<SecretText> secretValue;
  std::optional<SecretText> totpCode;
  // Names are unique; putting a name again replaces its value.
  std::optional<std::vector<std::pair<std::string, SecretText>>> envVars;
  std::optional<SecretText> sshHost;
  std::optional<std::int32_t> sshPort;
  std::optional<SecretText> sshUser;
  std::optional<SecretText> sshJumpHost;
  std::optional<SecretText> sshPrivateKeyPem;

  static KorviIPCResponse failure(std::string text);
};

// Reads one request (object or array forms, unknown keys skipped, repeated or missing
// keys refused) from text that has been trimmed.
Expected<KorviIPCRequest, json::JsonError> read_korvi_request(std::string_view text);

// Compact JSON with all twelve keys in their fixed order, then one line feed, written
// straight into a wiping buffer.
SecretText write_korvi_response_line(const KorviIPCResponse& response);

// Puts a variable into the answer's map, replacing an earlier value of the same name.
void put_env_var(std::vector<std::pair<std::string, SecretText>>& vars, std::string_view name,
                 std::string_view value);

}  // namespace korvala::platform
