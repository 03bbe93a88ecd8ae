// The bridge's request reader and answer writer.
#include "korvala/platform/ipc_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace korvala::platform {
namespace {

TEST(KorviRequestReader, ReadsBothFormsAndRefusesMalformedRequests) {
  struct Case {
    std::string text;
    // Only the start is compared, so a case can leave out the tail of a long message.
    const char* error;  // nullptr: reads; else the start of the reader's description
  };
  // Both strings are well-formed, so depth is the only difference between them. The key x that
  // holds them is unknown to the reader, yet its value still counts towards the limit.
  const std::string deep = std::string(126, '[') + std::string(126, ']');
  const std::string deeper = std::string(127, '[') + std::string(127, ']');
  // The request and its action may each be an object or an array. In an object the order is free,
  // unknown keys are skipped and environment may be left out; in an array each position must be
  // filled, so fetchEnv without an environment fails, and its length of 1 leaves out the tag.
  // callerPid has the range of an unsigned 32-bit number: 4294967295 reads, 4294967296 and -1 do
  // not, and 1.0 is the wrong type.
  const Case cases[] = {
      {R"({"action":{"type":"ping"},"callerName":"x","callerPid":1})", nullptr},
      {R"([{"type":"ping"},"x",1])", nullptr},
      {R"({"callerPid":1,"action":["ping"],"callerName":"x","extra":[1,2]})", nullptr},
      {R"({"action":{"type":"fetchEnv","project_slug":"web"},"callerName":"x","callerPid":0})",
       nullptr},
      {R"({"action":{"project_slug":"web","environment":null,"type":"fetchEnv","z":{}},"callerName":"x","callerPid":4294967295})",
       nullptr},
      {R"({"action":["fetchSecret","q",true],"callerName":"x","callerPid":1})", nullptr},
      {R"({"action":["fetchSsh","q"],"callerName":"x","callerPid":1})", nullptr},
      // The answer object is level 1: 127 levels in all read, 128 do not.
      {R"({"action":{"type":"ping"},"callerName":"x","callerPid":1,"x":)" + deep + "}", nullptr},
      {R"({"action":{"type":"ping"},"callerName":"x","callerPid":1,"x":)" + deeper + "}",
       "recursion limit exceeded"},
      {R"({"action":{"type":"fetchEnv","environment":"prod"},"callerName":"x","callerPid":1})",
       "missing field `project_slug`"},
      {R"({"action":["fetchEnv","web"],"callerName":"x","callerPid":1})",
       "invalid length 1, expected struct variant KorviIPCAction::FetchEnv with 2 elements"},
      {R"({"action":["fetchSsh","q","r"],"callerName":"x","callerPid":1})",
       "trailing elements in array, expected struct variant KorviIPCAction::FetchSsh with 1 "
       "element"},
      {R"({"action":{"type":"fetchSecret","query":"mail"},"callerName":"x","callerPid":1})",
       "missing field `include_totp`"},
      {R"({"action":{"type":"fetchSecret","query":"m","include_totp":"yes"},"callerName":"x","callerPid":1})",
       "invalid type: string, expected a boolean"},
      {R"({"action":{"type":"Ping"},"callerName":"x","callerPid":1})",
       "unknown variant `Ping`, expected one of `ping`, `fetchEnv`, `fetchSecret`, `fetchSsh`"},
      {R"({"action":{"type":"ping","type":"ping"},"callerName":"x","callerPid":1})",
       "duplicate field `type`"},
      {R"({"action":{"query":"a","query":"b","type":"fetchSsh"},"callerName":"x","callerPid":1})",
       "duplicate field `query`"},
      {R"({"action":{},"callerName":"x","callerPid":1})", "missing field `type`"},
      {R"({"action":"ping","callerName":"x","callerPid":1})",
       "invalid type: string, expected internally tagged enum KorviIPCAction"},
      {R"({"action":{"type":"ping"},"callerName":"x","callerPid":-1})", "invalid value"},
      {R"({"action":{"type":"ping"},"callerName":"x","callerPid":4294967296})", "invalid value"},
      {R"({"action":{"type":"ping"},"callerName":"x","callerPid":1.0})", "invalid type"},
      {R"({"action":{"type":"ping"},"callerName":1,"callerPid":1})",
       "invalid type: number, expected a string"},
      {R"({"action":{"type":"ping"},"callerName":"x"})", "missing field `callerPid`"},
      {R"({"callerName":"x","callerPid":1})", "missing field `action`"},
      {R"({"action":{"type":"ping"},"action":{"type":"ping"},"callerName":"x","callerPid":1})",
       "duplicate field `action`"},
      {R"([{"type":"ping"},"x"])",
       "invalid length 2, expected struct KorviIPCRequest with 3 elements"},
      {R"([{"type":"ping"},"x",1,2])", "trailing elements in array"},
      {R"("ping")", "invalid type: string, expected struct KorviIPCRequest"},
      {R"({"action":{"type":"ping"},"callerName":"x","callerPid":1} {})", "trailing characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto request = read_korvi_request(c.text);
    if (!c.error) {
      // The streamed message is evaluated only when the check fails, so error() is not touched on
      // a request that was read.
      EXPECT_TRUE(request.has_value()) << request.error().message;
      continue;
    }
    // Fatal on purpose: the lines below read the error, which exists only when there is no value.
    // A failure here ends the whole table, and the trace names the case.
    ASSERT_FALSE(request.has_value());
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(request.error().message.rfind(c.error, 0), 0u) << request.error().message;
    // The reader adds the position after its description. The line is 1 because no text in the
    // table holds a line break; the column is left open.
    EXPECT_NE(request.error().message.find(" at line 1 column "), std::string::npos)
        << request.error().message;
  }
}

TEST(KorviRequestReader, FillsTheActionFields) {
  // The type stands between the fields it decides on, so the reader cannot depend on seeing it
  // first.
  const auto env = read_korvi_request(
      R"({"action":{"environment":"prod","type":"fetchEnv","project_slug":" Web "},"callerName":"korvi run","callerPid":77})");
  ASSERT_TRUE(env.has_value()) << env.error().message;
  EXPECT_EQ(env->action.kind, KorviIPCAction::Kind::FetchEnv);
  // The slug arrives with its spaces and capitals as sent; the reader does not normalise it.
  EXPECT_EQ(env->action.project_slug, " Web ");
  EXPECT_EQ(env->action.environment, std::optional<std::string>("prod"));
  EXPECT_EQ(env->callerName, "korvi run");
  EXPECT_EQ(env->callerPid, 77u);

  // A null in the array holds the place of the environment and reads as no value.
  const auto no_env = read_korvi_request(R"([["fetchEnv","web",null],"x",1])");
  ASSERT_TRUE(no_env.has_value()) << no_env.error().message;
  EXPECT_FALSE(no_env->action.environment.has_value());

  // Request and action are both positional here, so the values are matched by place alone.
  const auto secret = read_korvi_request(R"([["fetchSecret","mail",true],"x",1])");
  ASSERT_TRUE(secret.has_value());
  EXPECT_EQ(secret->action.kind, KorviIPCAction::Kind::FetchSecret);
  EXPECT_EQ(secret->action.query, "mail");
  EXPECT_TRUE(secret->action.include_totp);
}

TEST(KorviResponseWriter, WritesAllTwelveKeysInOrder) {
  KorviIPCResponse ping;
  ping.ok = true;
  ping.title = "Personal.krvault";
  // Fields that were not set are written as null rather than left out, so a client finds the same
  // keys in each answer. The line break after the object ends the message.
  EXPECT_EQ(
      write_korvi_response_line(ping).view(),
      R"({"ok":true,"error":null,"title":"Personal.krvault","username":null,"secretValue":null,"totpCode":null,"envVars":null,"sshHost":null,"sshPort":null,"sshUser":null,"sshJumpHost":null,"sshPrivateKeyPem":null})"
      "\n");

  KorviIPCResponse full;
  full.ok = true;
  // The variables are optional as a whole, so the container has to be created before anything is
  // put into it.
  full.envVars.emplace();
  put_env_var(*full.envVars, "A", "1");
  // The quote and the line break have to be escaped; a raw line break would end the answer early
  // for a client that reads one line.
  put_env_var(*full.envVars, "B", "q\"\n");
  // A repeated name replaces the earlier value instead of adding a second key: A=1, B, A=2 comes
  // out as A=2 and B. These names would give the same order sorted or as inserted, so the test
  // does not settle which one applies.
  put_env_var(*full.envVars, "A", "2");
  full.sshHost = "h";
  // The writer does no range check and prints the signed number as it is.
  full.sshPort = -1;
  // An empty string is a set value and stays "" in the answer, unlike the null of a field that was
  // not set.
  full.sshJumpHost = "";
  EXPECT_EQ(
      write_korvi_response_line(full).view(),
      R"({"ok":true,"error":null,"title":null,"username":null,"secretValue":null,"totpCode":null,"envVars":{"A":"2","B":"q\"\n"},"sshHost":"h","sshPort":-1,"sshUser":null,"sshJumpHost":"","sshPrivateKeyPem":null})"
      "\n");

  // A failure carries only its text; the remaining fields are null, so nothing of an item goes out
  // with it.
  EXPECT_EQ(
      write_korvi_response_line(KorviIPCResponse::failure("Failed to decrypt item.")).view(),
      R"({"ok":false,"error":"Failed to decrypt item.","title":null,"username":null,"secretValue":null,"totpCode":null,"envVars":null,"sshHost":null,"sshPort":null,"sshUser":null,"sshJumpHost":null,"sshPrivateKeyPem":null})"
      "\n");
}

}  // namespace
}  // namespace korvala::platform
