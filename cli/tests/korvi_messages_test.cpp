// korvi's own JSON: the request lines it writes and how it reads (or refuses) answers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "ipc_client.h"
#include "ipc_messages.h"

namespace korvi {
namespace {

// Expected lines are compared byte for byte, so key order, the absence of spaces and the closing
// line feed are all part of the contract. A Ping carries no fields besides its type, even though
// the loop below fills the others.
TEST(KorviRequestWriter, WritesCompactLinesWithFixedKeyOrder) {
  struct Case {
    IpcAction::Kind kind;
    const char* text;
    // No value must give "environment":null in the line, not a missing key; the second and third
    // cases differ in this alone.
    std::optional<const char*> environment;
    bool totp;
    const char* expected;
  };
  const Case cases[] = {
      {IpcAction::Kind::Ping, "", std::nullopt, false,
       R"({"action":{"type":"ping"},"callerName":"korvi status","callerPid":42})"},
      {IpcAction::Kind::FetchEnv, "web", std::nullopt, false,
       R"({"action":{"type":"fetchEnv","project_slug":"web","environment":null},"callerName":"korvi status","callerPid":42})"},
      {IpcAction::Kind::FetchEnv, "web", "prod", false,
       R"({"action":{"type":"fetchEnv","project_slug":"web","environment":"prod"},"callerName":"korvi status","callerPid":42})"},
      {IpcAction::Kind::FetchSecret, "a\"b\\c\n\x01/\xC3\xA9", std::nullopt, true,
       R"({"action":{"type":"fetchSecret","query":"a\"b\\c\n\u0001/é","include_totp":true},"callerName":"korvi status","callerPid":42})"},
      {IpcAction::Kind::FetchSsh, "db", std::nullopt, false,
       R"({"action":{"type":"fetchSsh","query":"db"},"callerName":"korvi status","callerPid":42})"},
  };
  for (const Case& c : cases) {
    IpcRequest request;
    request.action.kind = c.kind;
    request.action.query = c.text;
    // The same text goes into both fields, so the expected line also shows that the writer picks
    // the field by kind and leaves the other one out.
    request.action.project_slug = c.text;
    if (c.environment) request.action.environment = SecretString(*c.environment);
    request.action.include_totp = c.totp;
    request.callerName = "korvi status";
    request.callerPid = 42;
    EXPECT_EQ(write_request_line(request).view(), std::string(c.expected) + "\n");
  }
}

// Positions are part of the expected text. Columns count from 1 within the line, and column 0
// appears for empty input, where no byte was read.
TEST(KorviResponseReader, AcceptsBothFormsAndRefusesFaultsWithPositions) {
  struct Case {
    const char* text;
    const char* error;  // nullptr when the answer reads
  };
  const Case cases[] = {
      {R"({"ok":true})", nullptr},
      {R"({"extra":[1,{"a":null}],"ok":false,"error":"x"})", nullptr},
      {R"({"ok":true,"error":null,"title":"T","username":null,"secretValue":"s","totpCode":null,"envVars":{"A":"1"},"sshHost":null,"sshPort":-5,"sshUser":null,"sshJumpHost":"","sshPrivateKeyPem":null})",
       nullptr},
      {R"([true,null,"T",null,null,null,null,null,22,null,null,null])", nullptr},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "missing field `ok` at line 1 column 2"},
      {R"({"title":"x"})", "missing field `ok` at line 1 column 13"},
      {R"({"ok":true,"ok":true})", "duplicate field `ok` at line 1 column 15"},
      {R"({"ok":true} x)", "trailing characters at line 1 column 13"},
      {R"({"ok":1})", "invalid type: integer `1`, expected a boolean at line 1 column 7"},
      {R"({"ok":true,"title":5})",
       "invalid type: integer `5`, expected a string at line 1 column 20"},
      {R"({"ok":true,"sshPort":1.5})",
       "invalid type: floating point `1.5`, expected i32 at line 1 column 24"},
      {R"({"ok":true,"sshPort":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 31"},
      {R"({"ok":true,"envVars":{"A":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 27"},
      {R"({"ok":true,"envVars":[]})", "invalid type: sequence, expected a map at line 1 column 23"},
      {R"("ok")",
       "invalid type: string \"ok\", expected struct KorviIPCResponse at line 1 column 4"},
      {"[true]",
       "invalid length 1, expected struct KorviIPCResponse with 12 elements at line 1 column 6"},
      {"[true,null,null,null,null,null,null,null,null,null,null,null,1]",
       "trailing characters at line 1 column 62"},
      {"{\"ok\":\ntru}", "expected ident at line 2 column 4"},
      {R"({"ok":true,})", "trailing comma at line 1 column 12"},
      {R"({"ok" true})", "expected `:` at line 1 column 7"},
      {R"({ok:true})", "key must be a string at line 1 column 2"},
      {R"({"ok":true)", "EOF while parsing an object at line 1 column 10"},
      {R"({"ok":true,"title":"abc)", "EOF while parsing a string at line 1 column 23"},
      {R"({"ok":true,"title":"\q"})", "invalid escape at line 1 column 22"},
      {R"({"ok":true,"title":"\ud800"})",
       "lone leading surrogate in hex escape at line 1 column 26"},
      {R"({"ok":true,"x":01})", "invalid number at line 1 column 17"},
      {R"({"ok":true,"x":-})", "invalid number at line 1 column 17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new response for each case keeps fields read by an earlier case from showing through.
    IpcResponse response;
    std::string error;
    const bool ok = read_response(c.text, response, error);
    EXPECT_EQ(ok, c.error == nullptr) << error;
    if (c.error) {
      EXPECT_EQ(error, c.error);
    }
  }
}

// Covers what the table above can't: the values that arrive in the fields, and the depth limit on
// values under unknown keys.
TEST(KorviResponseReader, FillsFieldsAndRefusesDeepNesting) {
  IpcResponse response;
  std::string error;
  ASSERT_TRUE(read_response(
      R"({"sshPort":2222,"ok":true,"envVars":{"A":"1","B":"\u00e9\ud83d\ude00","A":"2"},"title":null})",
      response, error))
      << error;
  EXPECT_TRUE(response.ok);
  EXPECT_FALSE(response.title.has_value());
  // sshPort stands before ok in the text, so this also shows that key order in an answer is free.
  EXPECT_EQ(response.sshPort, 2222);
  ASSERT_TRUE(response.envVars.has_value());
  // Three pairs arrive but two remain: the second "A" replaces the value in the first one's place,
  // so "B" stays at index 1. A repeated name is allowed here, unlike a repeated field of the
  // answer itself.
  ASSERT_EQ(response.envVars->size(), 2u);
  EXPECT_EQ((*response.envVars)[0].value.view(), "2");  // a later value for a name wins
  EXPECT_EQ((*response.envVars)[1].value.view(), "\xC3\xA9\xF0\x9F\x98\x80");

  // The answer object is level 1: 127 levels in all read, 128 do not.
  const auto nested = [](int levels) {
    // The object counts as one level, so the arrays supply levels - 1 more.
    return R"({"ok":true,"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(read_response(nested(127), response, error)) << error;
  EXPECT_FALSE(read_response(nested(128), response, error));
  // The text before the first bracket is 15 characters long. The 127th bracket opens level 128 and
  // stands at column 15 + 127 = 142.
  EXPECT_EQ(error, "recursion limit exceeded at line 1 column 142");
}

// A USERNAME that is set but empty still wins and gives an empty suffix; USER is consulted when
// USERNAME is unset or not valid UTF-8.
TEST(KorviEndpoint, SuffixComesFromUsernameThenUserThenDefault) {
  struct Case {
    const char* username;  // nullptr: unset
    const char* user;
    const char* suffix;
  };
  // One underscore replaces a whole character, not each of its bytes: the two-byte ü gives one,
  // and so does the three-byte ế. In "K__to_n" the first underscore is that letter and the second
  // is the space.
  const Case cases[] = {
      {"B\xC3\xBCro \xC3\x96", "x", "B_ro__"},
      {"K\xE1\xBA\xBF to\xC3\xA1n", nullptr, "K__to_n"},
      {"", "dev", ""},
      {nullptr, "dev-1", "dev_1"},
      {"\xFF", "dev-1", "dev_1"},  // not valid Unicode counts as unset
      {nullptr, nullptr, "default"},
  };
  for (const Case& c : cases) {
    // Both variables are set or removed for each case, so neither the tester's own login name nor
    // the previous case can decide the result.
    c.username ? setenv("USERNAME", c.username, 1) : unsetenv("USERNAME");
    c.user ? setenv("USER", c.user, 1) : unsetenv("USER");
    EXPECT_EQ(endpoint_user_suffix(), c.suffix);
  }
}

TEST(KorviText, TrimsUnicodeWhiteSpace) {
  // The no-break space (C2 A0) and the ideographic space (E3 80 80) go as well as the ASCII ones,
  // so trimming has to work on characters, not single bytes.
  EXPECT_EQ(trim_white_space("\xC2\xA0 \t{\"ok\":true}\r\n\xE3\x80\x80"), "{\"ok\":true}");
  EXPECT_EQ(trim_white_space(" \n "), "");
  EXPECT_TRUE(is_valid_utf8("\xE2\x82\xAC"));
  // The first two bytes of the three-byte euro sign: a sequence cut off by the end of the text is
  // refused.
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
}

}  // namespace
}  // namespace korvi
