// Tests of the handover card: the fields of each kind of item, the PIN, the sealing the
// page undoes and the page itself.
#include "korvala/tools/handover_card.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto_test_support.h"
#include "golden_vault_items.h"
#include "korvala/crypto/pbkdf2.h"
#include "korvala/crypto/sealing.h"
#include "korvala/tools/html_text.h"

namespace korvala {
namespace {

using testing::RandomSourceGuard;

struct Field {
  std::string label;
  std::string value;
  bool concealed;
  friend bool operator==(const Field&, const Field&) = default;
};

std::vector<Field> fields_of(const HandoverCardEntry& entry) {
  std::vector<Field> out;
  for (const HandoverField& f : entry.fields) {
    out.push_back({std::string(f.label.view()), std::string(f.value.view()), f.isConcealed});
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const Field& f) {
  return os << "{" << f.label << ", " << f.value << ", " << (f.concealed ? "yes" : "no") << "}";
}

FullVaultItem item_with(ItemDetails details, std::string_view password = "") {
  FullVaultItem item;
  item.summary.title = "Item";
  item.secret.password = SecretText(password);
  item.secret.details = std::move(details);
  return item;
}

TEST(HandoverCardEntry, OneItemOfEachCategoryGivesTheFieldsOfItsKind) {
  const std::vector<Field> custom = {{"PIN", "4321", true},
                                     {"Ghi chú", "dòng một\ndòng hai", false}};
  auto with_custom = [&](std::vector<Field> fields) {
    fields.insert(fields.end(), custom.begin(), custom.end());
    return fields;
  };
  const std::vector<std::vector<Field>> expected = {
      with_custom({{"URL", "https://mail.example.com", false},
                   {"Username / ID", "alice@example.com", false},
                   {"Password", "new-password-1", true}}),
      with_custom({{"Username / ID", "alice", false},
                   {"Password", "new-password-2", true},
                   {"Server IP", "203.0.113.10", false},
                   {"FTP", "ftp.example.net:21", false},
                   {"FTP Password", "ftp-secret", true}}),
      with_custom(
          {{"Username / ID", "deploy", false},
           {"Password", "new-password-3", true},
           {"SSH Command", "ssh -J bastion.example.net -p 2222 deploy@server.example.net", false},
           {"SSH Private Key",
            "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----", true}}),
      with_custom(
          {{"Username / ID", "shop_rw", false},
           {"Password", "new-password-4", true},
           {"Connection URI",
            "mysql://shop_rw:new-password-4@db.example.net:3306/shop?sslmode=require", true}}),
      with_custom({{"Username / ID", "@alice", false}, {"Password", "new-password-5", true}}),
      with_custom({{"Username / ID", "pk_live_1", false},
                   {"Password", "new-password-6", true},
                   {"Secret Key", "sk_live_1", true},
                   {"API_KEY", "sk_live_1", true},
                   {"REGION", "eu", false}}),
      with_custom(
          {{"Username / ID", "4111111111111111", false}, {"Password", "new-password-7", true}}),
      with_custom({{"Username / ID", "bc1qexample", false}, {"Password", "new-password-8", true}}),
      with_custom({{"Username / ID", "001099000001", false}, {"Password", "new-password-9", true}}),
      with_custom({{"Username / ID", "Home", false},
                   {"Password", "new-password-10", true},
                   {"SSID", "Home", false}}),
      with_custom({{"Username / ID", "alice@example.com", false},
                   {"Password", "new-password-11", true},
                   {"License Key", "AAAA-BBBB-CCCC", true}}),
      with_custom({{"Password", "new-password-12", true}}),
  };
  const std::vector<std::string> labels = {"Website & App", "Hosting & Web", "Server / VPS",
                                           "Database",      "Mạng xã hội",   "API & .env",
                                           "Thẻ ngân hàng", "Ví Crypto",     "CCCD & Giấy tờ",
                                           "Wi-Fi",         "Key phần mềm",  "Ghi chú mật"};
  const auto items = golden::items();
  ASSERT_EQ(items.size(), expected.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const FullVaultItem item{items[i].summary, items[i].secret};
    const HandoverCardEntry entry = build_handover_card_entry(item);
    EXPECT_EQ(entry.title, item.summary.title);
    EXPECT_EQ(entry.categoryName, labels[i]) << item.summary.title;
    EXPECT_EQ(fields_of(entry), expected[i]) << item.summary.title;
    EXPECT_EQ(entry.notes.view(), "Notes of " + item.summary.title);
  }
}

TEST(HandoverCardEntry, CommandLinesAndUrisFollowTheirParts) {
  auto ssh = [](const char* host, std::int32_t port, const char* user, const char* jump) {
    ServerSSHDetails details;
    details.host = host;
    details.port = port;
    details.username = user;
    details.jumpHost = jump;
    return details;
  };
  auto database = [](DatabaseEngine engine, const char* user, const char* name, const char* ssl) {
    DatabaseDetails details;
    details.engine = engine;
    details.host = "db.local";
    details.port = 5432;
    details.username = user;
    details.databaseName = name;
    details.sslMode = ssl;
    return details;
  };
  struct Case {
    const char* name;
    FullVaultItem item;
    std::string label;
    std::string value;  // empty: no such field
  };
  const Case cases[] = {
      {"port 22", item_with(ssh("h", 22, "u", "")), "SSH Command", "ssh u@h"},
      {"port 0", item_with(ssh("h", 0, "u", "")), "SSH Command", "ssh u@h"},
      {"trimmed parts", item_with(ssh(" h ", 2200, " u ", " j ")), "SSH Command",
       "ssh -J j -p 2200 u@h"},
      {"no user name", item_with(ssh("h", 22, "  ", "")), "SSH Command", "ssh h"},
      {"host of spaces", item_with(ssh("   ", 2200, "u", "j")), "SSH Command", "ssh root@server"},
      {"no host", item_with(ssh("", 2200, "u", "j")), "SSH Command", ""},
      {"user and password encoded",
       item_with(database(DatabaseEngine::Postgresql, "me@corp", "", ""), "p:w/ ü"),
       "Connection URI", "postgresql://me%40corp:p%3Aw%2F%20%C3%BC@db.local:5432"},
      {"user only", item_with(database(DatabaseEngine::Redis, "me", "0", "")), "Connection URI",
       "redis://me@db.local:5432/0"},
      {"password only", item_with(database(DatabaseEngine::Mongodb, "", "", "require"), "pw"),
       "Connection URI", "mongodb://:pw@db.local:5432?sslmode=require"},
      {"neither", item_with(database(DatabaseEngine::Sqlserver, "", "a b", "")), "Connection URI",
       "sqlserver://db.local:5432/a b"},
  };
  for (const Case& c : cases) {
    const HandoverCardEntry entry = build_handover_card_entry(c.item);
    std::string found;
    bool present = false;
    for (const Field& f : fields_of(entry)) {
      if (f.label == c.label) {
        present = true;
        found = f.value;
      }
    }
    EXPECT_EQ(present, !c.value.empty()) << c.name;
    EXPECT_EQ(found, c.value) << c.name;
  }
}

TEST(HandoverCardEntry, EmptyValuesAreLeftOutButVariablesAndCustomFieldsStay) {
  ApiEnvDetails api;
  api.envVars = {EnvVarPair{golden::fixed_id(1), SecretText("EMPTY"), SecretText(""), false},
                 EnvVarPair{golden::fixed_id(2), SecretText("<b>x</b>"), SecretText(""), true}};
  FullVaultItem item = item_with(api);
  item.summary.primaryURL = "";
  item.secret.customFields = {CustomSecretField{golden::fixed_id(3), SecretText("Blank"),
                                                SecretText(""), CustomFieldKind::Text}};
  const std::vector<Field> expected = {
      {"EMPTY", "", false}, {"<b>x</b>", "", true}, {"Blank", "", false}};
  EXPECT_EQ(fields_of(build_handover_card_entry(item)), expected);
}

TEST(HandoverCardPayload, IsCompactJsonInTheFixedKeyOrder) {
  HandoverCardEntry entry;
  entry.title = "A \"quoted\" title";
  entry.categoryName = "Wi-Fi";
  entry.fields.push_back(HandoverField{SecretText("SSID"), SecretText("Home\n"), false});
  EXPECT_EQ(handover_card_payload_json({entry}).view(),
            R"([{"title":"A \"quoted\" title","categoryName":"Wi-Fi","fields":)"
            R"([{"label":"SSID","value":"Home\n","isConcealed":false}],"notes":""}])");
}

TEST(HandoverCardPin, ACustomPinIsTrimmedAndABlankOneBecomesSixDigits) {
  RandomSourceGuard guard(test_seams::seeded_random_source(7));
  for (std::optional<std::string_view> blank :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{""},
        std::optional<std::string_view>{" \t\n"}}) {
    auto pin = choose_handover_pin(blank);
    ASSERT_TRUE(pin.has_value());
    ASSERT_EQ(pin->size(), 6u);
    for (char c : pin->view()) EXPECT_TRUE(c >= '0' && c <= '9') << pin->view();
  }
  auto custom = choose_handover_pin(std::string_view("  open sesame \n"));
  ASSERT_TRUE(custom.has_value());
  EXPECT_EQ(custom->view(), "open sesame");
}

TEST(HandoverCard, SealsWithoutFillUnderThePinAndDrawsPinSaltNonceInThatOrder) {
  // Bytes 0, 1, 2, ...: the PIN's six draws take bytes 0-23 (each below the rejection
  // limit), the salt 24-39, the nonce 40-51.
  RandomSourceGuard guard([next = std::uint8_t{0}](std::uint8_t* out, std::size_t count) mutable {
    for (std::size_t i = 0; i < count; ++i) out[i] = next++;
    return true;
  });
  const auto items = golden::items();
  auto card =
      build_handover_card("Bob", {FullVaultItem{items[0].summary, items[0].secret}}, std::nullopt);
  ASSERT_TRUE(card.has_value()) << card.error();
  // 0x03020100 % 10 = 6, 0x07060504 % 10 = 2, ...
  std::string digits;
  for (std::uint32_t draw = 0; draw < 6; ++draw) {
    const std::uint32_t b = draw * 4;
    const std::uint32_t value = b | (b + 1) << 8 | (b + 2) << 16 | (b + 3) << 24;
    digits.push_back(static_cast<char>('0' + value % 10));
  }
  EXPECT_EQ(card->pin.view(), digits);

  const std::string page = card->page;
  const std::size_t start = page.find("const PAYLOAD = ");
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = page.find(";\n", start);
  const std::string payload = page.substr(start + 16, end - start - 16);
  auto field = [&](const std::string& key) {
    const std::size_t at = payload.find("\"" + key + "\":\"") + key.size() + 4;
    return payload.substr(at, payload.find('"', at) - at);
  };
  std::vector<std::uint8_t> salt(16), nonce(12);
  for (std::size_t i = 0; i < 16; ++i) salt[i] = static_cast<std::uint8_t>(24 + i);
  for (std::size_t i = 0; i < 12; ++i) nonce[i] = static_cast<std::uint8_t>(40 + i);
  EXPECT_EQ(payload.substr(0, 14), "{\"iter\":250000");
  EXPECT_EQ(field("salt"), base64_encode(salt));
  EXPECT_EQ(field("iv"), base64_encode(nonce));

  auto ct = base64_decode_strict(field("ct"));
  ASSERT_TRUE(ct.has_value());
  auto key = pbkdf2_hmac_sha256(testing::bytes_of(card->pin.view()), salt, 250000, 32);
  ASSERT_TRUE(key.has_value());
  auto plain = aes_gcm_open(nonce, *ct, key->bytes(), {}, false);
  ASSERT_TRUE(plain.has_value());
  const std::vector<HandoverCardEntry> entries = {
      build_handover_card_entry(FullVaultItem{items[0].summary, items[0].secret})};
  const SecretText expected = handover_card_payload_json(entries);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), expected.view());
}

TEST(HandoverCard, FailuresAreTheCommandsTexts) {
  auto empty = build_handover_card("x", {}, std::string_view("1234"));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "Select at least one item to handover.");

  RandomSourceGuard guard(testing::failing_random_source());
  const auto items = golden::items();
  for (std::optional<std::string_view> pin :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{"1234"}}) {
    auto card = build_handover_card("x", {FullVaultItem{items[0].summary, items[0].secret}}, pin);
    ASSERT_FALSE(card.has_value());
    EXPECT_EQ(card.error(), "CSPRNG random generation failed");
  }
}

TEST(HandoverCardPage, EscapesTheTitleAndCarriesTheFixedPolicy) {
  const HandoverCardCipher cipher{"c2FsdA==", "aXY=", "Y3Q="};
  const std::string page = render_handover_card_page("  <b>Tom & \"Jerry's\"</b> ", cipher);
  const std::string escaped = "&lt;b&gt;Tom &amp; &quot;Jerry&#39;s&quot;&lt;/b&gt;";
  EXPECT_NE(page.find("<title>" + escaped + " \xE2\x80\x94 Korvala Encrypted Card</title>"),
            std::string::npos);
  EXPECT_NE(page.find("<h1>" + escaped + "</h1>"), std::string::npos);
  EXPECT_EQ(page.find("<b>Tom"), std::string::npos);
  EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                      "'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline';\">"),
            std::string::npos);
  EXPECT_NE(page.find("const PAYLOAD = "
                      "{\"iter\":250000,\"salt\":\"c2FsdA==\",\"iv\":\"aXY=\",\"ct\":\"Y3Q=\"};"),
            std::string::npos);
  EXPECT_NE(page.find("<html lang=\"vi\">"), std::string::npos);
  for (const char* markup_sink :
       {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write"}) {
    EXPECT_EQ(page.find(markup_sink), std::string::npos) << markup_sink;
  }

  const std::string blank = render_handover_card_page(" \n ", cipher);
  EXPECT_NE(blank.find("<h1>Korvala Secure Handover Card</h1>"), std::string::npos);
  // A title holding a marker stays as typed.
  const std::string marker = render_handover_card_page("{{PAYLOAD}}", cipher);
  EXPECT_NE(marker.find("<h1>{{PAYLOAD}}</h1>"), std::string::npos);
}

TEST(HtmlText, EscapesAndEncodes) {
  EXPECT_EQ(html_escape("&lt; <a href=\"x\">'</a>"),
            "&amp;lt; &lt;a href=&quot;x&quot;&gt;&#39;&lt;/a&gt;");
  EXPECT_EQ(percent_encode_component("AZaz09-._~ !@#:/?%ü"),
            "AZaz09-._~%20%21%40%23%3A%2F%3F%25%C3%BC");
}

}  // namespace
}  // namespace korvala
