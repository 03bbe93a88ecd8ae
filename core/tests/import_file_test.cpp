// The import file reader: recognising the form, the CSV cell reader and header names,
// the items-export JSON, our own backup, deep nesting, and the .env lines.
#include "korvala/smart_import/import_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "korvala/vault/item_json.h"

namespace korvala {
namespace {

// The reader takes bytes, so the characters are viewed in place, not copied. The length travels
// with the view, so no terminating zero is needed, but the text must stay alive until the call
// returns.
Expected<std::vector<FullVaultItem>, std::string> parse_text(std::string_view text) {
  return parse_import_file(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// One line per item: category | title | primary URL ("-" when absent) | folder | user or
// SSID | password | TOTP ("-" when absent) | notes.
std::string describe(const FullVaultItem& item) {
  const VaultItemSummary& s = item.summary;
  std::string line(item_category_name(s.category));
  // An absent URL or folder prints as "-", a present but empty one as nothing. The "Null totp"
  // line of the export test relies on this to show a URL that is set but empty.
  line += " | " + s.title + " | " + s.primaryURL.value_or("-") + " | " + s.folder.value_or("-");
  line += " | ";
  // Just these two variants fill the user field. A note or a card leaves it empty, which shows as
  // two spaces between the bars.
  if (const auto* login = std::get_if<LoginDetails>(&item.secret.details)) {
    line += login->username.view();
  } else if (const auto* wifi = std::get_if<WifiDetails>(&item.secret.details)) {
    line += std::string(wifi->ssid.view()) + "/" + std::string(wifi->securityType.view());
  }
  line += " | " + std::string(item.secret.password.view()) + " | ";
  // Tells an absent TOTP from a present empty one, so a "-" in an expected line also demands that
  // an empty code was dropped rather than stored.
  line += item.secret.totpSecret ? std::string(item.secret.totpSecret->view()) : "-";
  // Notes come last and unescaped, so they may hold line breaks. With empty notes the line ends in
  // a bar and a space, and the expected strings must keep that last space.
  line += " | " + std::string(item.secret.notes.view());
  return line;
}

// Keeps the order of the items, so comparing the result with a list checks their number and order
// as well as their content.
std::vector<std::string> describe_all(const std::vector<FullVaultItem>& items) {
  std::vector<std::string> lines;
  for (const FullVaultItem& item : items) lines.push_back(describe(item));
  return lines;
}

TEST(ImportFile, ReadsCsvExports) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> items;
  };
  // Some results need tracing. In ab"c,d"e the quotes open and close inside the cell, so its comma
  // is text and the cell reads abc,de. The row " , " trims to empty cells and counts as blank. A
  // title taken from a URL is its lower-cased host, sub.example.com, while the URL itself keeps
  // its capitals. For broken UTF-8, the cut-off pair E2 82 becomes one replacement character, but
  // C0 AF becomes two.
  const std::vector<Case> cases = {
      {"LF rows",
       "name,url,username,password\nA,https://a.example,ann,p1\nB,,bo,p2\n",
       {"login | A | https://a.example | - | ann | p1 | - | ",
        "login | B | - | - | bo | p2 | - | "}},
      {"CR LF rows",
       "name,url,username,password\r\nA,,ann,p1\r\nB,,bo,p2\r\n",
       {"login | A | - | - | ann | p1 | - | ", "login | B | - | - | bo | p2 | - | "}},
      {"lone CR ends a row",
       "name,username,password\rA,ann,p1\rB,bo,p2",
       {"login | A | - | - | ann | p1 | - | ", "login | B | - | - | bo | p2 | - | "}},
      {"a quote in mid-cell opens a quoted part",
       "name,username,password\nab\"c,d\"e,u,p\n",
       {"login | abc,de | - | - | u | p | - | "}},
      {"quoted comma, doubled quote and line break",
       "title,username,password,notes\nA,u,p,\"x, \"\"y\"\"\nz\"\n",
       {"login | A | - | - | u | p | - | x, \"y\"\nz"}},
      {"blank rows are dropped, cells trimmed",
       "title,username,password\n\n , \n  A  , u ,p\n",
       {"login | A | - | - | u | p | - | "}},
      {"mixed-case header names",
       "Name,Login_URI,Login_Username,Login_Password\nA,https://a.example,u,p\n",
       {"login | A | https://a.example | - | u | p | - | "}},
      {"only ASCII letters lower-cased in the header",
       "Tiêu đề,Địa chỉ,Mật khẩu\nT1,https://x.example,pw\n",
       {"login | T1 | - | - |  | pw | - | "}},
      {"byte-order marks around header cells",
       "\xEF\xBB\xBF\xEF\xBB\xBFtitle\xEF\xBB\xBF, Username ,password\nA,u,p\n",
       {"login | A | - | - | u | p | - | "}},
      {"title from the URL's host, the URL text, the user, or a fallback",
       "title,url,username,password\n,https://Sub.Example.com/x,u,p\n,not a url,u,p\n,,u,p\n,,,p\n",
       {"login | sub.example.com | https://Sub.Example.com/x | - | u | p | - | ",
        "login | not a url | not a url | - | u | p | - | ", "login | u | - | - | u | p | - | ",
        "login | Imported Account | - | - |  | p | - | "}},
      {"Wi-Fi rows take the SSID from the title, else the URL text",
       "title,url,username,password\nHome,WIFI:S:Home;,,secret\n,wifi:Cafe,,pw2\n",
       {"wifi | Home | - | - | Home/WPA | secret | - | ",
        "wifi | wifi:Cafe | - | - | wifi:Cafe/WPA | pw2 | - | "}},
      {"a row needs a password, TOTP, notes or user",
       "title,url,folder,password,totp,notes\nA,https://a.example,F\nB,,F,,JBSW\nC,,,,,n\n",
       {"login | B | - | F |  |  | JBSW | ", "login | C | - | - |  |  | - | n"}},
      {"every column by a second name",
       "service,website,account,pass,comments,one-time password,grouping\n"
       "S,https://s.example,u,p,n,T,G\n",
       {"login | S | https://s.example | G | u | p | T | n"}},
      {"short rows read missing cells as empty",
       "title,username,password\nA,u\n",
       {"login | A | - | - | u |  | - | "}},
      {"header only with data rows that give nothing", "title,url\nA,https://a.example\n", {}},
      {"invalid UTF-8 is replaced, not refused",
       "title,username,password\nA\xFF,u\xE2\x82,p\xC0\xAF\n",
       {"login | A\uFFFD | - | - | u\uFFFD | p\uFFFD\uFFFD | - | "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto items = parse_text(c.text);
    // The list can be read only on success, so a refusal ends the test here and prints the
    // reader's message. The comparison below is an EXPECT, so one wrong case does not hide the
    // later ones.
    ASSERT_TRUE(items.has_value()) << items.error();
    // An empty expected list means the file was accepted but gave no items. That differs from a
    // header with no data rows at all, which the next test expects to be refused.
    EXPECT_EQ(describe_all(*items), c.items);
  }
}

TEST(ImportFile, RefusesFilesItCannotRead) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // the whole text, or its start when it ends in ": "
  };
  // Text that opens with "[" is reported as bad JSON, while an object that does not fit gets the
  // CSV errors. There the line break decides: {"a": 1} on one line is a header without rows and
  // fails as an unrecognised format, but the same object on two lines has a row, so the missing
  // columns are what is reported.
  const std::vector<Case> cases = {
      {"only a byte-order mark and blank lines", "\xEF\xBB\xBF \n\r\n\t\n", "Empty import file"},
      {"nothing at all", "", "Empty import file"},
      {"[ and then no JSON", "[{\"summary\": ", "Invalid Korvala JSON: "},
      {"an array of something else", "[1, 2]", "Invalid Korvala JSON: "},
      {"one-line object without items", "{\"a\": 1}", "Unrecognized CSV format"},
      {"two-line object without items", "{\"a\":\n 1}",
       "CSV header missing Title/URL/Username columns"},
      {"items that is no array", "{\"items\": 5}", "Unrecognized CSV format"},
      {"items followed by more text", "{\"items\": []} x", "Unrecognized CSV format"},
      {"a repeated items key", "{\"items\": [], \"items\": []}", "Unrecognized CSV format"},
      {"a header only", "title,username,password\n", "Unrecognized CSV format"},
      {"a header without title, URL or user", "password,notes\np,n\n",
       "CSV header missing Title/URL/Username columns"},
      {"\u0110 is not lower-cased, so no URL column", "Địa chỉ,Mật khẩu\nhttps://x.example,p\n",
       "CSV header missing Title/URL/Username columns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto items = parse_text(c.text);
    ASSERT_FALSE(items.has_value());
    // What follows the prefix is the JSON parser's own wording, so it is not pinned. The size
    // check still demands that some detail follows the prefix.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(items.error().starts_with(c.error)) << items.error();
      EXPECT_GT(items.error().size(), c.error.size());
    } else {
      EXPECT_EQ(items.error(), c.error);
    }
  }
}

TEST(ImportFile, FindsEveryColumnByEverySynonym) {
  // Written out here rather than taken from the lists, so a changed name shows.
  const std::vector<std::pair<std::span<const std::string_view>, std::vector<std::string>>>
      columns = {
          {csv_title_synonyms, {"title", "name", "service", "tiêu đề", "tên"}},
          {csv_url_synonyms, {"url", "website", "login_uri", "origin", "trang web", "địa chỉ"}},
          {csv_username_synonyms,
           {"username", "user name", "login_username", "user", "account", "tên người dùng",
            "tài khoản"}},
          {csv_password_synonyms, {"password", "login_password", "pass", "mật khẩu"}},
          {csv_notes_synonyms, {"notes", "note", "comments", "extra", "ghi chú"}},
          {csv_totp_synonyms,
           {"otpauth", "totp", "login_totp", "one-time password", "mã xác thực"}},
          {csv_folder_synonyms, {"folder", "grouping", "group", "thư mục"}},
      };
  for (const auto& [list, names] : columns) {
    // Catches a name added to or removed from a list, and keeps list[i] below within bounds, since
    // the loop runs over the names written here.
    ASSERT_EQ(list.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      // The position is checked as well as the name, because list order decides which column wins
      // when a header holds several synonyms.
      EXPECT_EQ(list[i], names[i]);
      std::string written = names[i];
      // Upper-cases ASCII letters only, as 'a' (97) minus 32 is 'A' (65). The bytes of accented
      // letters lie outside a to z and stay as they are, so "tiêu đề" becomes "TIêU đề" and
      // remains valid UTF-8 that the header preparation must still match.
      for (char& ch : written) ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
      // The unrelated cell puts the match at index 1, so a search that simply returned the first
      // column would fail. The added spaces check that preparing a header cell trims it.
      const std::vector<SecretText> header = {prepare_csv_header_cell("unrelated"),
                                              prepare_csv_header_cell(" " + written + " ")};
      EXPECT_EQ(find_csv_column(header, list), std::optional<std::size_t>(1));
    }
  }
  // The first synonym in list order wins over an earlier cell, then the first such cell.
  const std::vector<SecretText> header = {"name", "title", "title"};
  EXPECT_EQ(find_csv_column(header, csv_title_synonyms), std::optional<std::size_t>(1));
  // A missing column is nullopt rather than an error. csv_cell accepts that value and reads it as
  // an empty cell, as the next test shows.
  EXPECT_EQ(find_csv_column(header, csv_url_synonyms), std::nullopt);
}

TEST(ImportFile, CsvCellTrimsAndReadsMissingCellsAsEmpty) {
  // The second cell starts with U+3000, the ideographic space, so trimming has to cover more than
  // ASCII blanks. Index 3 below lies past the end of this three-cell row and must read as empty,
  // which is what lets short rows go without padding.
  const std::vector<SecretText> row = {" a ", "\u3000b\t", ""};
  EXPECT_EQ(csv_cell(row, 0).view(), "a");
  EXPECT_EQ(csv_cell(row, 1).view(), "b");
  EXPECT_EQ(csv_cell(row, 2).view(), "");
  EXPECT_EQ(csv_cell(row, 3).view(), "");
  EXPECT_EQ(csv_cell(row, std::nullopt).view(), "");
}

// Binary mode keeps line endings as stored on every platform. A file that cannot be opened yields
// an empty string instead of an error, so the caller has to check for that.
std::string read_fixture(const char* name) {
  std::ifstream in(std::filesystem::path(KORVALA_TEST_FIXTURES) / "items_export" / name,
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ImportFile, ReadsTheItemsExport) {
  const std::string text = read_fixture("export.json");
  // Stops on a missing fixture, which would otherwise surface as the reader's complaint about an
  // empty import file.
  ASSERT_FALSE(text.empty());
  const auto items = parse_text(text);
  ASSERT_TRUE(items.has_value()) << items.error();
  EXPECT_EQ(
      describe_all(*items),
      (std::vector<std::string>{
          "login | Shop | https://shop.example/login | - | alice | pw-1 | JBSWY3DPEHPK3PXP | ",
          "login | Null totp |  | - | bob | pw-2 | - | ",
          "login | Empty totp | - | - | carol | pw-3 | - | ",
          "secure_note | Door | - | - |  |  | - | code 1234",
          "bank_card | Visa | - | - |  |  | - | main card",
          "bank_card | Year only | - | - |  |  | - | ",
          "login | Identity with login | - | - | dave | pw-4 | - | ",
          "login | Imported Item | - | - |  | pw-5 | - | ",
      }));
  // describe() prints no card fields, so they are checked here. Index 4 is the Visa line of the
  // list above and 5 the card with only a year; std::get throws if an item holds another variant,
  // which fails the test.
  const auto& visa = std::get<BankCardDetails>((*items)[4].secret.details);
  EXPECT_EQ(visa.cardholderName.view(), "Alice A");
  EXPECT_EQ(visa.cardNumber.view(), "4111111111111111");
  EXPECT_EQ(visa.expiryMonthYear.view(), "4/2030");
  EXPECT_EQ(visa.cvv.view(), "123");
  EXPECT_EQ(visa.bankName.view(), "Visa");
  EXPECT_EQ(visa.atmPIN.view(), "");
  // Without a month the slash stays in front of the year, so the text is "/2031", beside "4/2030"
  // above, where the month gets no leading zero.
  EXPECT_EQ(std::get<BankCardDetails>((*items)[5].secret.details).expiryMonthYear.view(), "/2031");
  EXPECT_TRUE(std::holds_alternative<DetailsUnitMarker>((*items)[3].secret.details));
  EXPECT_TRUE(std::get<LoginDetails>((*items)[0].secret.details).additionalURLs.empty());
  // Each imported item needs an id of its own.
  EXPECT_NE((*items)[0].summary.id, (*items)[1].summary.id);
  EXPECT_EQ((*items)[0].summary.revision, 1);
}

TEST(ImportFile, TakesOurOwnBackupUnchanged) {
  // "New login" and the empty title of the note are both placeholders that title normalisation
  // would replace. Revision 7 likewise differs from the 1 an item of the items export starts with,
  // so values made afresh on import would stand out.
  FullVaultItem login{new_vault_item_summary(ItemCategory::Login, "New login"), {}};
  login.summary.revision = 7;
  login.summary.createdAt = 1000;
  login.summary.updatedAt = 2000;
  login.secret.password = "pw";
  login.secret.details = LoginDetails{"me", {"https://other.example"}};
  FullVaultItem note{new_vault_item_summary(ItemCategory::SecureNote, ""), {}};
  note.secret.details = DetailsUnitMarker{};
  const std::vector<FullVaultItem> backup = {login, note};

  const SecretText text = full_vault_items_json(backup);
  // The byte-order mark and the blank lines around the JSON must be skipped before the form is
  // recognised, or the opening bracket would not be the first character seen.
  const auto items = parse_text("\xEF\xBB\xBF\n" + std::string(text.view()) + "\n");
  ASSERT_TRUE(items.has_value()) << items.error();
  EXPECT_EQ(*items, backup);  // placeholder titles stay: a backup is not normalised
}

TEST(ImportFile, DeepNestingCostsNoMoreThanTheText) {
  // 1 << 20 is 1,048,576 levels. A parser that called itself once per level could use up the stack
  // and end the whole test program instead of returning an error.
  constexpr std::size_t depth = 1 << 20;
  std::string arrays(depth, '[');
  const auto from_arrays = parse_text(arrays);
  ASSERT_FALSE(from_arrays.has_value());
  EXPECT_TRUE(from_arrays.error().starts_with("Invalid Korvala JSON: ")) << from_arrays.error();

  // The loop below counts characters, not levels. Each {"a": is 5 characters long, so it stops
  // after 209,716 objects, at 1,048,580 characters.
  std::string objects;
  objects.reserve(depth * 5);
  while (objects.size() < depth) objects += "{\"a\":";
  // The text has no items key and no line break, so it ends in the same error as the one-line
  // object in the refusal test.
  const auto from_objects = parse_text(objects);
  ASSERT_FALSE(from_objects.has_value());
  EXPECT_EQ(from_objects.error(), "Unrecognized CSV format");

  // Deep values beside the keys that are read are skipped without being built.
  const std::string export_text =
      "{\"items\":[{\"name\":\"Deep\",\"extra\":" + std::string(depth / 2, '[') +
      std::string(depth / 2, ']') + ",\"login\":{\"password\":\"p\"}}]}";
  // The 524,288 opening brackets are all closed, so this is valid JSON and must be accepted. The
  // login after the deep value must still be found, which shows that skipping ends at the right
  // bracket.
  const auto from_export = parse_text(export_text);
  ASSERT_TRUE(from_export.has_value()) << from_export.error();
  EXPECT_EQ(describe_all(*from_export),
            (std::vector<std::string>{"login | Deep | - | - |  | p | - | "}));
}

TEST(ImportFile, ReadsEnvLines) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::pair<std::string, std::string>> pairs;
  };
  // A refused line is left out without failing the rest, so the result may be empty. The value is
  // cut at the first "=", so B=x=y gives "x=y". Quotes are stripped from both ends as often as
  // they occur: ""q"" gives q.
  const std::vector<Case> cases = {
      {"export prefix and lower case are refused", "export KEY=1\nkey=2\n", {}},
      {"spaces and quotes around the value", "API_KEY = \"abc\"\n", {{"API_KEY", "abc"}}},
      {"comments, blank lines and lines without =",
       "# A=1\n\n   \nNOVALUE\nB_2=x\n",
       {{"B_2", "x"}}},
      {"an empty key is kept", "=value\n", {{"", "value"}}},
      {"CR LF lines, the value split at the first =",
       "A=1\r\nB=x=y\r\nC=\"\"q\"\"\r\n",
       {{"A", "1"}, {"B", "x=y"}, {"C", "q"}}},
      {"a last line without LF", "A=1\nZ=last", {{"A", "1"}, {"Z", "last"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<EnvVarPair> pairs = parse_env_text(c.text);
    // Only keys and values are gathered for the comparison, because the expected pairs carry no
    // ids. Ids and the secret flag are checked separately.
    std::vector<std::pair<std::string, std::string>> read;
    for (const EnvVarPair& pair : pairs) {
      read.emplace_back(pair.key.view(), pair.value.view());
      // Holds for each pair read, whatever its key looks like.
      EXPECT_TRUE(pair.isSecret);
    }
    EXPECT_EQ(read, c.pairs);
    // Several cases give no pair or just one, so the ids are compared only when both indexes
    // exist.
    if (pairs.size() >= 2) {
      EXPECT_NE(pairs[0].id, pairs[1].id);
    }
  }
}

}  // namespace
}  // namespace korvala
