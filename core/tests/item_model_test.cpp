// Tests of the item model's own logic: timestamp text, primary account text, labels,
// names and the defaults of new summaries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvala/vault/clock.h"
#include "korvala/vault/item_details.h"
#include "korvala/vault/item_secret.h"
#include "korvala/vault/item_summary.h"

namespace korvala {
namespace {

// Each case pairs an accepted spelling with its milliseconds since 1970. A space or lower-case t
// may separate date and time, z may be lower case, and the offset sign may be U+2212. Digits after
// the third decimal are cut, not rounded: 23:59:59.9999 on the last day of 1969 is -1000 + 999 =
// -1, where rounding would give 0. Second 60 runs on into the next minute, giving 60000.
TEST(TimestampText, ReadsRfc3339WithItsRelaxations) {
  struct Case {
    std::string text;
    double millis;
  };
  // A positive offset is subtracted to reach UTC, so midnight at +23:59 gives -(23 * 60 + 59) *
  // 60000 = -86340000.
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:01Z", 1000},
      {"1970-01-01 00:00:00z", 0},
      {"1970-01-01t00:00:00Z", 0},
      {"1970-01-01T01:00:00+01:00", 0},
      {"1969-12-31T23:00:00-01:00", 0},
      {"1969-12-31T23:00:00\u221201:00", 0},
      {"1969-12-31T23:59:59.9999Z", -1},
      {"1970-01-01T00:00:60Z", 60000},
      {"1970-01-01T00:00:00.123456789123Z", 123},
      {"1970-01-01T00:00:00.5Z", 500},
      {"2000-02-29T12:34:56.789+05:30", 951807896789},
      {"0000-01-01T00:00:00Z", -62167219200000},
      {"9999-12-31T23:59:59.999Z", 253402300799999},
      {"1970-01-01T00:00:00+23:59", -86340000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_timestamp_text(c.text);
    // ASSERT leaves the whole test at the first refused text, which keeps the dereference below
    // from touching an empty result; the trace names the text concerned.
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    // Exact comparison of doubles works because the expected values are whole numbers far below
    // 2^53, even the one for the year 9999.
    EXPECT_EQ(*parsed, c.millis);
  }
}

// The reason depends on what is found wrong. A time without a zone is too short, yet 22 plain
// digits are long enough and fail on a character instead. Well-formed text with impossible numbers
// is out of range: 1900 was not a leap year, and second 61 fails although 60 is accepted.
TEST(TimestampText, RefusesMalformedTextNamingTheKind) {
  struct Case {
    std::string text;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"1970-01-01", "too short"},
      {"", "too short"},
      {"1970-01-01T00:00:00", "too short"},
      {"1970-01-01T00:00:00.", "too short"},
      {"1970-01-01T00:00:00+01", "too short"},
      {"1970-01-01T00:00:00+0100", "invalid character"},
      {"1970-01-01T00:00:00.Z", "invalid character"},
      {"1970-01-01X00:00:00Z", "invalid character"},
      {"1970/01/01T00:00:00Z", "invalid character"},
      {"1970-01-01T00-00-00Z", "invalid character"},
      {"1970-01-01T00:00:00 Z", "invalid character"},
      {"1234567890123456789012", "invalid character"},
      {"1970-02-30T00:00:00Z", "out of range"},
      {"1900-02-29T00:00:00Z", "out of range"},
      {"1970-13-01T00:00:00Z", "out of range"},
      {"1970-01-01T24:00:00Z", "out of range"},
      {"1970-01-01T00:60:00Z", "out of range"},
      {"1970-01-01T00:00:61Z", "out of range"},
      {"1970-01-01T00:00:00+01:60", "out of range"},
      {"1970-01-01T00:00:00+24:00", "out of range"},
      {"1970-01-01T00:00:00Z ", "trailing input"},
      {"1970-01-01T00:00:00+01:00Z", "trailing input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_timestamp_text(c.text);
    ASSERT_FALSE(parsed.has_value());
    // The full message is compared, so it must consist of the fixed prefix and the reason, without
    // quoting the input.
    EXPECT_EQ(parsed.error(), "invalid ISO-8601 date: " + c.reason);
  }
}

// Each details type supplies its own field as the account text. Social media has two candidates:
// the e-mail is taken when the handle is empty, but a handle of one blank still wins, because
// nothing is trimmed.
TEST(ItemSecret, PrimaryTextFollowsTheDetailsVariant) {
  SocialMediaDetails social;
  social.handleOrUsername = "@handle";
  social.registeredEmail = "mail@example.com";
  SocialMediaDetails social_without_handle;
  social_without_handle.registeredEmail = "mail@example.com";
  SocialMediaDetails social_blank_handle;
  social_blank_handle.handleOrUsername = " ";
  social_blank_handle.registeredEmail = "mail@example.com";
  HostingDetails hosting;
  hosting.panelUsername = "panel";
  ServerSSHDetails server;  // default user name "root"
  DatabaseDetails database;
  database.username = " Admin ";
  ApiEnvDetails api;
  api.publicKey = "pk_live";
  BankCardDetails card;
  card.cardNumber = "4111 1111";
  CryptoWalletDetails wallet;
  wallet.publicAddress = "0xabc";
  IdentityDocDetails document;
  document.documentNumber = "0790";
  WifiDetails wifi;
  wifi.ssid = "Home";
  SoftwareLicenseDetails license;
  license.licensedToEmail = "me@example.com";
  LoginDetails login;
  login.username = "user";

  struct Case {
    const char* name;
    ItemDetails details;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"login", login, "user"},
      {"hosting", hosting, "panel"},
      {"server", server, "root"},
      {"database keeps blanks", database, " Admin "},
      {"social handle", social, "@handle"},
      {"social falls back to e-mail", social_without_handle, "mail@example.com"},
      {"social blank handle counts", social_blank_handle, " "},
      {"social both empty", SocialMediaDetails{}, ""},
      {"api", api, "pk_live"},
      {"card", card, "4111 1111"},
      {"wallet", wallet, "0xabc"},
      {"document", document, "0790"},
      {"wifi", wifi, "Home"},
      {"license", license, "me@example.com"},
      {"empty login field", LoginDetails{}, ""},
      {"secure note", DetailsUnitMarker{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VaultItemSecret secret;
    // Every case carries a password, so an implementation that fell back to it would fail the
    // cases that expect an empty text.
    secret.password = "unused";
    secret.details = c.details;
    EXPECT_EQ(details_primary_text(secret).view(), c.expected);
  }
}

TEST(ItemSummary, CategoryNamesAndLabels) {
  EXPECT_EQ(category_display_label(ItemCategory::SocialMedia), "Mạng xã hội");
  EXPECT_EQ(category_display_label(ItemCategory::Wifi), "Wi-Fi");
  EXPECT_EQ(category_display_label(ItemCategory::Login), "Website & App");
  EXPECT_EQ(category_display_label(ItemCategory::SecureNote), "Ghi chú mật");
  // The cast relies on the categories being numbered from 0 without gaps. A category whose name
  // does not lead back to the same value fails here.
  for (std::size_t i = 0; i < item_category_count; ++i) {
    const auto category = static_cast<ItemCategory>(i);
    EXPECT_EQ(item_category_from_name(item_category_name(category)), category);
  }
  EXPECT_EQ(item_category_name(ItemCategory::ServerSsh), "server_ssh");
  // Lookups by name are case-sensitive and report an unknown name as an empty result, not as some
  // default value.
  EXPECT_FALSE(item_category_from_name("Login").has_value());
  EXPECT_EQ(dependency_relation_from_name("paid_with_card"), DependencyRelation::PaidWithCard);
  EXPECT_FALSE(dependency_relation_from_name("Paid_with_card").has_value());
  EXPECT_EQ(database_engine_name(DatabaseEngine::Sqlserver), "sqlserver");
  EXPECT_EQ(database_engine_from_name("mysql"), DatabaseEngine::Mysql);
  EXPECT_FALSE(database_engine_from_name("MySQL").has_value());
  EXPECT_EQ(custom_field_kind_from_name("url"), CustomFieldKind::Url);
  EXPECT_FALSE(custom_field_kind_from_name("URL").has_value());
  EXPECT_EQ(item_details_key(ItemDetails{ServerSSHDetails{}}), "serverSSH");
  EXPECT_EQ(item_details_key(ItemDetails{DetailsUnitMarker{}}), "secureNote");
  EXPECT_EQ(item_details_index_from_key("softwareLicense"), 10u);
  // Details keys and category names are separate spellings: "serverSSH" is the key, while
  // "server_ssh" names the category and is refused as a key.
  EXPECT_FALSE(item_details_index_from_key("server_ssh").has_value());
}

// The records are default-built, so changing a member's initial value in a details type shows up
// here.
TEST(ItemDetails, RecordDefaultsAreTheMissingKeyValues) {
  EXPECT_EQ(HostingDetails{}.panelType.view(), default_panel_type());
  EXPECT_EQ(HostingDetails{}.ftpPort, 21);
  EXPECT_EQ(ServerSSHDetails{}.port, 22);
  EXPECT_EQ(ServerSSHDetails{}.username.view(), "root");
  EXPECT_EQ(DatabaseDetails{}.port, 5432);
  EXPECT_EQ(ApiEnvDetails{}.environment.view(), "prod");
  EXPECT_TRUE(EnvVarPair{}.isSecret);
  EXPECT_EQ(WifiDetails{}.securityType.view(), "WPA");
  EXPECT_EQ(IdentityDocDetails{}.documentType.view(), default_document_type());
  EXPECT_EQ(SoftwareLicenseDetails{}.maxActivations, 1);
  // Pins the order of the field list as well as the name: "version" must stay in second place.
  EXPECT_EQ(software_license_details_fields[1], "version");
}

TEST(ItemSummary, NewSummaryHasFreshIdAndDefaults) {
  // The clock is fixed before both calls so that the timestamps can be compared exactly and the
  // two ids must differ at the same instant.
  test_seams::set_clock([] { return 1700000000123.0; });
  const VaultItemSummary summary = new_vault_item_summary(ItemCategory::BankCard, "Visa");
  const VaultItemSummary other = new_vault_item_summary(ItemCategory::BankCard, "Visa");
  // The override outlives the calls that needed it, so it is cleared at once and does not reach
  // later tests in the same process.
  test_seams::set_clock(nullptr);

  EXPECT_NE(summary.id, other.id);
  EXPECT_EQ(summary.id[6] >> 4, 4);       // version 4
  // The mask keeps the top two bits, which must be 10: a byte of 0xA7 gives 0x80 and passes, 0xC7
  // gives 0xC0 and fails.
  EXPECT_EQ(summary.id[8] & 0xC0, 0x80);  // RFC 4122 variant
  EXPECT_EQ(summary.category, ItemCategory::BankCard);
  EXPECT_EQ(summary.title, "Visa");
  EXPECT_EQ(summary.createdAt, 1700000000123.0);
  EXPECT_EQ(summary.updatedAt, 1700000000123.0);

  VaultItemSummary expected;
  // The id differs on every call, so it is copied over; the other unset members keep their
  // defaults, and the comparison shows that the factory left them alone.
  expected.id = summary.id;
  expected.category = ItemCategory::BankCard;
  expected.title = "Visa";
  expected.createdAt = expected.updatedAt = 1700000000123.0;
  EXPECT_EQ(summary, expected);
  EXPECT_EQ(expected.renewalReminderDays, 14);
  EXPECT_EQ(expected.revision, 1);
  EXPECT_FALSE(expected.primaryURL || expected.projectSlug || expected.folder ||
               expected.expiresAt);
}

TEST(ItemSummary, SystemClockGivesWholeMilliseconds) {
  const double now = now_unix_millis();
  // The cast drops any fraction, so equality holds just for a whole number.
  EXPECT_EQ(now, static_cast<double>(static_cast<long long>(now)));
  // 1.6e12 milliseconds falls in September 2020. A clock that counted seconds would give a value
  // about a thousand times smaller and fail.
  EXPECT_GT(now, 1.6e12);
}

}  // namespace
}  // namespace korvala
