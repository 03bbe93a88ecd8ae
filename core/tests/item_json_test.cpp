// The JSON form of the item model: every record family read from text, bytes and a parsed
// value alike, written back compact and indented.
#include "korvala/vault/item_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "korvala/json/value.h"
#include "korvala/vault/clock.h"

namespace korvala {
namespace {

// Checks the reading and writing of vault records as JSON, mostly through tables whose rows pair
// an input with the compact rewrite or error it must give. The fixture reads a row by three
// routes, requires them to agree, and hands the table a single string to compare. Missing creation
// and update times are filled from a clock, so the fixture installs a counting one and sets it
// back before reading; expected texts can then contain exact times. Other tests cover single
// functions, the indented backup, and round trips of the details variants.
constexpr std::string_view kUpperId = "01234567-89AB-CDEF-0123-456789ABCDEF";
// A second identifier, so that two entries in one list of the round-trip samples differ in id as
// well as in content.
constexpr std::string_view kOtherId = "FEDCBA98-7654-3210-FEDC-BA9876543210";

// A clock that ticks once per reading, restarted before each read, so defaults taken
// from it are predictable: the first reading is 1000, the next 1001.
class ItemJson : public ::testing::Test {
 protected:
  // The count goes up after its value is used, so reading number n since a restart gives 999 + n.
  // The lambda keeps a pointer to this fixture, which ties its useful life to that of the test
  // object.
  void SetUp() override {
    test_seams::set_clock([this] { return static_cast<double>(1000 + ticks_++); });
  }
  // Puts an empty function in place of the lambda from SetUp. That lambda points at this fixture,
  // which is destroyed after the test, so it must not stay installed.
  void TearDown() override { test_seams::set_clock({}); }
  // Sets the next reading back to 1000. Without this a second read of the minimal summary would
  // take 1002 and 1003 as its times and no longer match the first.
  void restart_clock() { ticks_ = 0; }

  // Reads `input` from text, from bytes and from a parsed value, checks that all three
  // agree, and returns the compact rewrite or the error message.
  template <class T, class Write>
  std::string read_all_ways(const std::string& input, Write write,
                            Expected<T, JsonError> (*from_text)(std::string_view),
                            Expected<T, JsonError> (*from_value)(const json::Value&)) {
    // Each of the three routes needs its own restart, because a read that fills in default times
    // moves the counter on. The rewrites can match only if the routes start from the same count.
    restart_clock();
    auto text = from_text(input);
    // Success and failure are folded into one string, with "error: " as the mark that
    // expect_result looks for. A rewrite begins with a brace here, so the two cannot be confused.
    const std::string via_text = text ? write(*text) : "error: " + text.error().message;
    restart_clock();
    // This route picks its reader from the type T, where the other two use the function pointers
    // passed in. The span views the characters of `input` without copying them, so the string has
    // to outlive the read.
    auto bytes = json::read_json<T>(json::Reader::from_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size())));
    // Across the routes only success or failure is compared, not the wording of errors. The
    // message a table row checks is the one from the text route.
    EXPECT_EQ(bytes.has_value(), text.has_value());
    if (bytes && text) {
      EXPECT_EQ(write(*bytes), via_text);
    }
    // Parsing into a tree first can be stricter than reading directly. A summary with an unknown
    // key "zzz" given twice reads well from text, yet a tree may refuse it; the else branch
    // accepts that difference only if the parser's message speaks of a repeated key. Text that
    // reads directly but fails to parse for another reason fails the test.
    auto parsed = json::parse_value(input);
    if (parsed) {
      // Restarted after parsing and just before the conversion, since it is the conversion that
      // fills in default times.
      restart_clock();
      auto value = from_value(*parsed);
      EXPECT_EQ(value.has_value(), text.has_value()) << input;
      if (value && text) {
        EXPECT_EQ(write(*value), via_text);
      }
    } else {
      // Only a repeated key or broken syntax keeps a parsed value from existing.
      EXPECT_FALSE(text.has_value() &&
                   parsed.error().message.find("repeated key") == std::string::npos)
          << input;
    }
    // Only the text result is handed back. The other routes have been compared with it by now, so
    // one comparison in the table covers the three.
    return via_text;
  }

 private:
  // Readings taken since the last restart.
  int ticks_ = 0;
};

// Changes the first match only. When `from` is absent it returns a marker text instead of the
// unchanged input, so an expectation built from a mistyped fragment fails visibly and names the
// fragment. Choose fragments long enough to be unique: `"createdAt":1000,"updatedAt":1001` finds a
// summary's times and skips an attachment's own `"createdAt":1000`, which a brace follows.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) return "(not found: " + std::string(from) + ")";
  return text.replace(at, from.size(), to);
}

// The serializer is a template argument rather than a parameter, so `compact<T, f>` is a plain
// function from a record to a string and can be passed as the `write` step of read_all_ways.
template <class T, void (*Serialize)(const T&, json::Writer&)>
std::string compact(const T& value) {
  std::string out;
  json::Writer writer(out);
  Serialize(value, writer);
  return out;
}

struct Case {
  std::string input;
  std::string expected;  // the compact rewrite, or "error: " and the message's start
};

// Errors are matched by their beginning and rewrites in full. A row may therefore stop at "error:
// invalid type: null" and still accept a message that goes on to name the expected type, while a
// rewrite must agree to the last character.
void expect_result(const std::string& actual, const std::string& expected,
                   const std::string& input) {
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test that does not scan the rest of the string.
  if (expected.rfind("error: ", 0) == 0) {
    EXPECT_EQ(actual.rfind(expected, 0), 0u) << "input: " << input << "\nactual: " << actual;
  } else {
    EXPECT_EQ(actual, expected) << "input: " << input;
  }
}

// --- Summary --------------------------------------------------------------------------

const std::string kMinimalIn =
    R"("id":"0123456789abcdef0123456789abcdef","category":"login","title":"t")";
// What the three required fields turn into. Four optional fields, primaryURL, projectSlug, folder
// and expiresAt, are left out when unset, which takes the 18 fields down to 14 keys. The times
// show the order of the clock readings: createdAt takes the first, 1000, and updatedAt the second,
// 1001.
const std::string kMinimalOut =
    R"({"id":"01234567-89AB-CDEF-0123-456789ABCDEF","category":"login","title":"t",)"
    R"("subtitle":"","tags":[],"isFavorite":false,"isTrashed":false,)"
    R"("requiresStepUpAuth":false,"renewalReminderDays":14,"links":[],"attachments":[],)"
    R"("revision":1,"createdAt":1000,"updatedAt":1001})";

// `extra` goes in straight after the title, so it has to begin with a comma. Repeating a key of
// the minimal input there makes a duplicate, as the title row does.
std::string summary_with(std::string_view extra) {
  return "{" + kMinimalIn + std::string(extra) + "}";
}
// States an expectation as the one difference from the minimal rewrite. A fragment that is not
// found gives the marker text from `replaced`, which no rewrite equals.
std::string out_with(std::string_view from, std::string_view to) {
  return replaced(kMinimalOut, from, to);
}

// Covers both shapes a summary may take, an object or an array in declared field order, and then
// the rules for single fields. A known key may not be repeated, while unknown ones are skipped
// whatever they hold. Key names are case-sensitive, so "Title" counts as unknown and does not
// clash with "title".
TEST_F(ItemJson, SummaryTable) {
  // An unknown value nested 100000 levels deep. Skipping it, and also building and releasing the
  // parsed tree, has to work without one call frame per level, or the stack could run out.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Already in written form, so it serves both as input and as expected output. The row that gives
  // the link as an array of three elements leaves `note` out and must arrive at this same text,
  // with the note as an empty string.
  const std::string link =
      R"({"id":"FEDCBA98-7654-3210-FEDC-BA9876543210","targetItemID":)"
      R"("01234567-89AB-CDEF-0123-456789ABCDEF","relation":"paid_with_card","note":""})";
  // The byte size is the largest unsigned 64-bit number, 2^64 - 1, which a detour through a double
  // could not keep exactly. The time equals the first clock reading, so the text also fits the
  // array row that omits it: the attachment takes 1000 while it is being read, and the summary's
  // own defaults follow as 1001 and 1002.
  const std::string meta =
      R"({"id":"FEDCBA98-7654-3210-FEDC-BA9876543210","fileName":"a.txt","mimeType":)"
      R"("text/plain","byteSize":18446744073709551615,"sha256Hex":"ab","createdAt":1000})";
  // Integer fields accept only plain integers in range: 14.0 and 1e1 fail although their values
  // are whole, and 2147483648 is one too many for i32. Timestamps are looser and take fractions,
  // exponents and ISO text. When createdAt is given, updatedAt becomes the first clock reading, so
  // that row expects 1000 twice. The 23-digit time exceeds 64-bit integers and comes back as the
  // nearest double, 1.2345678901234568e+22.
  const Case cases[] = {
      // The minimal summary, in both forms; defaults and 14 keys on the way back.
      {summary_with(""), kMinimalOut},
      {R"(["0123456789abcdef0123456789abcdef","login","t"])", kMinimalOut},
      {R"(["0123456789abcdef0123456789abcdef","login"])",
       "error: invalid length 2, expected struct VaultItemSummary with 18 elements"},
      {R"(["0123456789abcdef0123456789abcdef","login","t","",null,null,null,[],false,false,)"
       R"(false,null,14,[],[],1,1000,1001,"extra"])",
       "error: trailing elements in array, expected struct VaultItemSummary with 18 elements"},
      {R"(["0123456789abcdef0123456789abcdef","login","t","s",null,"p",null,["x"],true,false,)"
       R"(true,5,-3,[],[],7,2,3])",
       R"({"id":"01234567-89AB-CDEF-0123-456789ABCDEF","category":"login","title":"t",)"
       R"("subtitle":"s","projectSlug":"p","tags":["x"],"isFavorite":true,"isTrashed":false,)"
       R"("requiresStepUpAuth":true,"expiresAt":5,"renewalReminderDays":-3,"links":[],)"
       R"("attachments":[],"revision":7,"createdAt":2,"updatedAt":3})"},
      // Missing required fields: the first in declared order is named.
      {R"({"title":"t"})", "error: missing field `id`"},
      {R"({"id":"0123456789abcdef0123456789abcdef"})", "error: missing field `category`"},
      {R"(null)", "error: invalid type: null, expected struct VaultItemSummary"},
      {R"("login")", "error: invalid type: string, expected struct VaultItemSummary"},
      // Unknown keys are passed over whatever they hold, also repeated and deep.
      {summary_with(R"(,"zzz":{"a":[1,{"b":null}]},"zzz":2)"), kMinimalOut},
      {summary_with(",\"deep\":" + deep), kMinimalOut},
      {summary_with(R"(,"Title":"x")"), kMinimalOut},
      {summary_with(R"(,"title":"t")"), "error: duplicate field `title`"},
      // null only where optional.
      {summary_with(R"(,"primaryURL":null,"folder":"")"),
       out_with(R"("tags")", R"("folder":"","tags")")},
      {summary_with(R"(,"tags":null)"), "error: invalid type: null, expected a sequence"},
      {summary_with(R"(,"isFavorite":null)"), "error: invalid type: null, expected a boolean"},
      {summary_with(R"(,"revision":null)"), "error: invalid type: null, expected i64"},
      {summary_with(R"(,"subtitle":null)"), "error: invalid type: null, expected a string"},
      {summary_with(R"(,"tags":["a",1])"), "error: invalid type: number, expected a string"},
      // Integers.
      {summary_with(R"(,"renewalReminderDays":14.0)"),
       "error: invalid type: number with a fraction or exponent, expected i32"},
      {summary_with(R"(,"renewalReminderDays":1e1)"),
       "error: invalid type: number with a fraction or exponent, expected i32"},
      {summary_with(R"(,"renewalReminderDays":-3)"), out_with(":14,", ":-3,")},
      {summary_with(R"(,"renewalReminderDays":2147483648)"),
       "error: invalid value: integer out of range, expected i32"},
      {summary_with(R"(,"revision":"2")"), "error: invalid type: string, expected i64"},
      {summary_with(R"(,"revision":9223372036854775807)"),
       out_with(R"("revision":1)", R"("revision":9223372036854775807)")},
      // Timestamps.
      {summary_with(R"(,"createdAt":1.75,"updatedAt":-2)"),
       out_with(R"("createdAt":1000,"updatedAt":1001)", R"("createdAt":1.75,"updatedAt":-2)")},
      {summary_with(R"(,"createdAt":"1970-01-01T00:00:01Z")"),
       out_with(R"("createdAt":1000,"updatedAt":1001)", R"("createdAt":1000,"updatedAt":1000)")},
      {summary_with(R"(,"updatedAt":12345678901234567890123)"),
       out_with(R"("updatedAt":1001)", R"("updatedAt":1.2345678901234568e+22)")},
      {summary_with(R"(,"expiresAt":null)"), kMinimalOut},
      {summary_with(R"(,"expiresAt":"2030-01-01")"), "error: invalid ISO-8601 date: "},
      {summary_with(R"(,"createdAt":"1000")"), "error: invalid ISO-8601 date: "},
      {summary_with(R"(,"createdAt":true)"),
       "error: invalid type: boolean, expected a milliseconds timestamp number or ISO-8601 "
       "string"},
      {summary_with(R"(,"createdAt":null)"),
       "error: invalid type: null, expected a milliseconds timestamp number or ISO-8601 string"},
      {summary_with(R"(,"createdAt":[])"), "error: invalid type: array, expected a milliseconds"},
      {summary_with(R"(,"createdAt":{})"), "error: invalid type: object, expected a milliseconds"},
      // A timestamp beyond the double range would become null when written.
      {summary_with(R"(,"createdAt":1e400)"), "error: invalid value: number out of range"},
      {summary_with(R"(,"expiresAt":-1e400)"), "error: invalid value: number out of range"},
      // Identifiers in every accepted form come back upper case with hyphens.
      {R"({"id":"01234567-89ab-cdef-0123-456789abcdef","category":"login","title":"t"})",
       kMinimalOut},
      {R"({"id":"{01234567-89AB-CDEF-0123-456789abcdef}","category":"login","title":"t"})",
       kMinimalOut},
      {R"({"id":"urn:uuid:01234567-89ab-cdef-0123-456789ABCDEF","category":"login","title":"t"})",
       kMinimalOut},
      {R"({"id":"01234567-89ab-cdef-0123-456789abcde","category":"login","title":"t"})",
       "error: invalid value: malformed UUID text"},
      {R"({"id":7,"category":"login","title":"t"})",
       "error: invalid type: number, expected a UUID string"},
      // Enumerations.
      {R"({"id":"0123456789abcdef0123456789abcdef","category":"Login","title":"t"})",
       "error: unknown variant `Login`, expected one of `login`, `hosting`"},
      {R"({"id":"0123456789abcdef0123456789abcdef","category":{"login":null},"title":"t"})",
       kMinimalOut},
      {R"({"id":"0123456789abcdef0123456789abcdef","category":{"login":1},"title":"t"})",
       "error: invalid type: number, expected null"},
      {R"({"id":"0123456789abcdef0123456789abcdef","category":{},"title":"t"})",
       "error: invalid value: empty object"},
      {R"({"id":"0123456789abcdef0123456789abcdef","category":{"login":null,"wifi":null},)"
       R"("title":"t"})",
       "error: invalid value: object with more than one member"},
      {R"({"id":"0123456789abcdef0123456789abcdef","category":3,"title":"t"})",
       "error: invalid type: number, expected enum ItemCategory"},
      // Links and attachments, object and array forms.
      {summary_with(",\"links\":[" + link + "]"),
       out_with(R"("links":[])", "\"links\":[" + link + "]")},
      {summary_with(R"(,"links":[["FEDCBA9876543210FEDCBA9876543210",)"
                    R"("0123456789ABCDEF0123456789ABCDEF",{"paid_with_card":null}]])"),
       out_with(R"("links":[])", "\"links\":[" + link + "]")},
      {summary_with(R"(,"links":[["FEDCBA9876543210FEDCBA9876543210",)"
                    R"("0123456789ABCDEF0123456789ABCDEF"]])"),
       "error: invalid length 2, expected struct AccountDependencyLink with 4 elements"},
      {summary_with(
           R"(,"links":[{"id":"FEDCBA9876543210FEDCBA9876543210","relation":"oauth_login"}])"),
       "error: missing field `targetItemID`"},
      {summary_with(R"(,"links":[{"id":"FEDCBA9876543210FEDCBA9876543210","targetItemID":)"
                    R"("0123456789ABCDEF0123456789ABCDEF","relation":"owns"}])"),
       "error: unknown variant `owns`"},
      {summary_with(",\"attachments\":[" + meta + "]"),
       out_with(R"("attachments":[])", "\"attachments\":[" + meta + "]")},
      {summary_with(R"(,"attachments":[["FEDCBA9876543210FEDCBA9876543210","a.txt",)"
                    R"("text/plain",18446744073709551615,"ab"]])"),
       // The attachment's default time is the first clock reading, the summary's the next.
       replaced(out_with(R"("attachments":[])", "\"attachments\":[" + meta + "]"),
                R"("createdAt":1000,"updatedAt":1001)", R"("createdAt":1001,"updatedAt":1002)")},
      {summary_with(R"(,"attachments":[["FEDCBA9876543210FEDCBA9876543210","a.txt",)"
                    R"("text/plain",1]])"),
       "error: invalid length 4, expected struct VaultAttachmentMeta with 6 elements"},
      {summary_with(R"(,"attachments":[["FEDCBA9876543210FEDCBA9876543210","a","t",-1,"ab"]])"),
       "error: invalid value: negative integer, expected u64"},
      // Only white space after the value.
      {summary_with("") + " \n\t\r ", kMinimalOut},
      {summary_with("") + " x", "error: trailing characters"},
      {summary_with("") + "{}", "error: trailing characters"},
  };
  for (const auto& c : cases) {
    // The record type is spelled out, and it also selects the reader for the byte route. The two
    // function pointers must belong to the same type.
    const auto actual = read_all_ways<VaultItemSummary>(
        c.input, compact<VaultItemSummary, serialize_vault_item_summary>,
        &deserialize_vault_item_summary, &vault_item_summary_from_value);
    // The input is cut to 300 characters for the failure message only; the row with the deep
    // nesting would otherwise flood it. The comparison itself uses the full result.
    expect_result(actual, c.expected, c.input.substr(0, 300));
  }
}

// A field's number is its zero-based place in the array form, so updatedAt is 17 in a summary of
// 18 elements and passwordHistory is 5 in a secret of 6. Moving a field changes what existing
// arrays mean, not just these numbers.
TEST_F(ItemJson, SummaryFieldPositions) {
  EXPECT_EQ(vault_item_summary_field("id"), 0u);
  EXPECT_EQ(vault_item_summary_field("primaryURL"), 4u);
  EXPECT_EQ(vault_item_summary_field("updatedAt"), 17u);
  // Names must match in case as well: "primaryURL" is known and "primaryUrl" is not. An unknown
  // name gives an empty optional rather than an error.
  EXPECT_EQ(vault_item_summary_field("primaryUrl"), std::nullopt);
  EXPECT_EQ(vault_item_secret_field("passwordHistory"), 5u);
  EXPECT_EQ(vault_item_secret_field("Password"), std::nullopt);
}

// The link and attachment readers used here take a whole list, although their names are singular,
// while the two enumeration readers take a single value.
TEST_F(ItemJson, ListReadersOfParsedValues) {
  auto links = json::parse_value(
      R"([["FEDCBA9876543210FEDCBA9876543210","0123456789ABCDEF0123456789ABCDEF","dns_managed_by"]])");
  // Fatal checks come before the uses below, because the results are dereferenced and the first
  // element is read.
  ASSERT_TRUE(links);
  // The outer array is the list and the inner one is a link in array form with its note left out,
  // so a size of 1 shows that the two levels were told apart.
  auto read = dependency_link_from_value(*links);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].relation, DependencyRelation::DnsManagedBy);
  // An object is refused where a list of attachments is expected; it is not taken as a list with
  // one entry.
  auto not_a_list = json::parse_value(R"({"a":1})");
  EXPECT_FALSE(attachment_meta_from_value(*not_a_list));
  // An enumeration may also be written as an object with one member whose value is null, so this
  // means the same as the plain string "wifi".
  auto category = json::parse_value(R"({"wifi":null})");
  EXPECT_EQ(*item_category_from_value(*category), ItemCategory::Wifi);
  // Variant names are compared exactly; the capital P alone is enough for a refusal.
  auto relation = json::parse_value(R"("Paid_with_card")");
  EXPECT_FALSE(dependency_relation_from_value(*relation));
}

// --- Timestamps -----------------------------------------------------------------------

TEST_F(ItemJson, TimestampReadTable) {
  struct TimestampCase {
    std::string json;
    std::optional<double> expected;  // nullopt: fails
  };
  // ISO text needs a date, a time and an offset with a colon, or Z in either case; a space may
  // stand for the T. 01:00 at offset -01:00 is 02:00 UTC, hence 7200000. The sign may also be
  // U+2212, three bytes in UTF-8; that literal is split because the hex escape would otherwise
  // swallow the digits 01. Digits past the millisecond are dropped, so .123456789123 gives 123,
  // and 0.1 ms before 1970 gives -1. Second 60 counts on to 60000. Digits inside quotes are not a
  // number.
  const TimestampCase cases[] = {
      {R"("1970-01-01T00:00:01Z")", 1000},
      {R"("1970-01-01 00:00:00z")", 0},
      {R"("1970-01-01T01:00:00+01:00")", 0},
      {"\"1970-01-01T01:00:00\xE2\x88\x92"
       "01:00\"",
       7200000},
      {R"("1970-01-01T01:00:00-01:00")", 7200000},
      {R"("1969-12-31T23:59:59.9999Z")", -1},
      {R"("1970-01-01T00:00:60Z")", 60000},
      {R"("1970-01-01T00:00:00.123456789123Z")", 123},
      {R"("1970-01-01")", std::nullopt},
      {R"("1970-01-01T00:00:00")", std::nullopt},
      {R"("1970-01-01T00:00:00+0100")", std::nullopt},
      {R"("1970-02-30T00:00:00Z")", std::nullopt},
      {R"("1970-01-01T24:00:00Z")", std::nullopt},
      {R"("1970-01-01T00:00:00Z ")", std::nullopt},
      {R"("1700000000000")", std::nullopt},
      {"1700000000000", 1700000000000.0},
      {"-12.5", -12.5},
      {"1e3", 1000},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[]", std::nullopt},
      {"{}", std::nullopt},
      {"1e309", std::nullopt},
  };
  for (const auto& c : cases) {
    // Adds the row's input to the messages of failures below, most of which would otherwise show
    // only two numbers or flags.
    SCOPED_TRACE(c.json);
    json::Reader reader = json::Reader::from_text(c.json);
    auto from_text = deserialize_timestamp_ms(reader);
    auto parsed = json::parse_value(c.json);
    // Every row has to parse as JSON, including 1e309, which lies beyond the double range.
    // Refusing such a number is the job of the timestamp reader and not of the parser.
    ASSERT_TRUE(parsed);
    auto from_value = deserialize_timestamp_ms_from_value(*parsed);
    // Fatal, because the comparisons below dereference both results and need them to hold a value
    // whenever the row expects one.
    ASSERT_EQ(from_text.has_value(), c.expected.has_value());
    ASSERT_EQ(from_value.has_value(), c.expected.has_value());
    if (c.expected) {
      // Exact comparison is right here: the expected times are whole numbers or -12.5, and a
      // double holds these without rounding.
      EXPECT_EQ(*from_text, *c.expected);
      EXPECT_EQ(*from_value, *c.expected);
    } else if (c.json.front() == '"') {
      // Only rows that are JSON strings must give the date message. The others fail because of
      // their type or range and carry different texts.
      EXPECT_EQ(from_text.error().message.rfind("invalid ISO-8601 date: ", 0), 0u)
          << from_text.error().message;
    }
  }
}

TEST_F(ItemJson, TimestampWriteTable) {
  // A tiny excess over a whole number is dropped, so 5.0000005 becomes 5, but 4.9999995 keeps its
  // digits: this is not rounding to the nearest. Negative zero loses its sign. 2^63 is one more
  // than the largest i64 and is written as that largest value, while -2^63 fits exactly. JSON has
  // no form for NaN or the infinities, so they become null, which the timestamp reader does not
  // take back.
  const std::pair<double, std::string_view> cases[] = {
      {5.0000005, "5"},
      {4.9999995, "4.9999995"},
      {-0.0000005, "0"},
      {-0.0, "0"},
      {1.75, "1.75"},
      {-1.25, "-1.25"},
      {1700000000000.0, "1700000000000"},
      {9223372036854775808.0, "9223372036854775807"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {1e300, "1e+300"},
      {NAN, "null"},
      {INFINITY, "null"},
      {-INFINITY, "null"},
  };
  for (const auto& [value, expected] : cases) {
    // A new string and writer for each row, so that a row's output holds its own number and
    // nothing else.
    std::string out;
    json::Writer writer(out);
    serialize_timestamp_ms(value, writer);
    EXPECT_EQ(out, expected) << value;
  }
}

// --- Secret ---------------------------------------------------------------------------

const std::string kNote = R"("details":{"secureNote":{}})";
// Five keys for six fields: an unset totpSecret is left out, while an empty password or empty
// notes are still written. Details has no default, which is why the shortest valid input consists
// of it alone.
const std::string kSecretOut =
    R"({"password":"","notes":"","details":{"secureNote":{}},"customFields":[],)"
    R"("passwordHistory":[]})";
// In written form, so it can be both input and expected output. The fractional time shows that a
// number keeps its fraction; the row that gives the time as ISO text swaps the 1.5 for a 1.
const std::string kHistory =
    R"({"id":"FEDCBA98-7654-3210-FEDC-BA9876543210","previousPassword":"old",)"
    R"("changedAt":1.5,"reason":"r"})";
// The same text serves as input and as expectation. The array row reaches it too, with the kind
// given as an object holding null.
const std::string kCustom =
    R"({"id":"FEDCBA98-7654-3210-FEDC-BA9876543210","label":"L","value":"V","kind":"url"})";

// As with summary_with, `extra` must begin with a comma, because it follows the details member
// directly.
std::string secret_with(std::string_view extra) { return "{" + kNote + std::string(extra) + "}"; }

// Separates null from empty: a null totpSecret counts as unset and disappears from the rewrite,
// while an empty string is a value and is written between password and notes. The other fields
// tried with null refuse it, although they may be left out altogether.
TEST_F(ItemJson, SecretTable) {
  // Builds 31 equal entries, all with the same id. The row that uses them expects the full list
  // back, so the reader may neither shorten a long history nor merge entries by id.
  std::string long_history = "[";
  for (int i = 0; i < 31; ++i) long_history += (i ? "," : "") + kHistory;
  long_history += "]";
  // The array form must reach the fourth element, details; three elements fail, whereas the two
  // lists after it may be left out. The ISO time .0015 is 1.5 ms and is cut to 1, unlike the bare
  // number 1.5, which stays as it is.
  const Case cases[] = {
      {secret_with(""), kSecretOut},
      {R"({"password":"p","totpSecret":"x","notes":"n"})", "error: missing field `details`"},
      {secret_with(R"(,"totpSecret":null)"), kSecretOut},
      {secret_with(R"(,"totpSecret":"")"),
       replaced(kSecretOut, R"("notes")", R"("totpSecret":"","notes")")},
      {secret_with(R"(,"password":null)"), "error: invalid type: null, expected a string"},
      {secret_with(R"(,"notes":null)"), "error: invalid type: null, expected a string"},
      {secret_with(R"(,"customFields":null)"), "error: invalid type: null, expected a sequence"},
      {secret_with(R"(,"passwordHistory":null)"), "error: invalid type: null, expected a sequence"},
      {secret_with(R"(,"details":{"secureNote":{}})"), "error: duplicate field `details`"},
      {secret_with(R"(,"extra":[1,2,3])"), kSecretOut},
      {R"(["pw",null,"n",{"secureNote":[]}])",
       R"({"password":"pw","notes":"n","details":{"secureNote":{}},"customFields":[],)"
       R"("passwordHistory":[]})"},
      {R"(["pw",null,"n"])",
       "error: invalid length 3, expected struct VaultItemSecret with 6 elements"},
      {R"(["pw",null,"n",{"secureNote":{}},[],[],1])",
       "error: trailing elements in array, expected struct VaultItemSecret with 6 elements"},
      {secret_with(",\"customFields\":[" + kCustom + "]"),
       replaced(kSecretOut, R"("customFields":[])", "\"customFields\":[" + kCustom + "]")},
      {secret_with(
           R"(,"customFields":[["FEDCBA9876543210FEDCBA9876543210","L","V",{"url":null}]])"),
       replaced(kSecretOut, R"("customFields":[])", "\"customFields\":[" + kCustom + "]")},
      {secret_with(R"(,"customFields":[["FEDCBA9876543210FEDCBA9876543210","L","V","URL"]])"),
       "error: unknown variant `URL`, expected one of `concealed`, `text`, `url`, `multiline`"},
      {secret_with(R"(,"customFields":[["FEDCBA9876543210FEDCBA9876543210","L","V"]])"),
       "error: invalid length 3, expected struct CustomSecretField with 4 elements"},
      {secret_with(",\"passwordHistory\":[" + kHistory + "]"),
       replaced(kSecretOut, R"("passwordHistory":[])", "\"passwordHistory\":[" + kHistory + "]")},
      {secret_with(R"(,"passwordHistory":[["FEDCBA9876543210FEDCBA9876543210","old",)"
                   R"("1970-01-01T00:00:00.0015Z","r"]])"),
       replaced(kSecretOut, R"("passwordHistory":[])",
                "\"passwordHistory\":[" + replaced(kHistory, "1.5", "1") + "]")},
      {secret_with(R"(,"passwordHistory":[{"id":"FEDCBA9876543210FEDCBA9876543210",)"
                   R"("previousPassword":"old","changedAt":3})"),
       "error: missing field `reason`"},
      {secret_with(",\"passwordHistory\":" + long_history),
       replaced(kSecretOut, R"("passwordHistory":[])", "\"passwordHistory\":" + long_history)},
      {R"({"details":"secureNote"})", "error: invalid type: string, expected an object with"},
  };
  for (const auto& c : cases) {
    // The writer and both readers are those of the secret, so a failure shows up in the same form
    // as in the summary table.
    const auto actual = read_all_ways<VaultItemSecret>(
        c.input, compact<VaultItemSecret, serialize_vault_item_secret>,
        &deserialize_vault_item_secret, &vault_item_secret_from_value);
    expect_result(actual, c.expected, c.input.substr(0, 300));
  }
}

// Compares contents at both ends: the password read out of the record and the complete JSON
// produced from it, each seen through a view.
TEST_F(ItemJson, SecretTextsStayInWipingMemory) {
  auto secret = deserialize_vault_item_secret(
      R"({"password":"p\u00e9","details":{"login":{"_0":{"username":"u"}}}})");
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->password.view(), "p\xC3\xA9");
  // The explicit type holds this function to a result usable as a SecretText. Changing it to
  // return an ordinary string should be noticed here, since the text contains the password.
  const SecretText json = vault_item_secret_json(*secret);
  EXPECT_EQ(json.view(),
            "{\"password\":\"p\xC3\xA9\",\"notes\":\"\",\"details\":{\"login\":{\"_0\":"
            "{\"username\":\"u\",\"additionalURLs\":[]}}},\"customFields\":[],"
            "\"passwordHistory\":[]}");
}

// --- Full items and the backup --------------------------------------------------------

TEST_F(ItemJson, FullVaultItemTable) {
  // Both parts are in their shortest input form, so the expected text also shows that their
  // defaults are filled in when they are nested in a full item.
  const std::string summary = summary_with("");
  const std::string secret = secret_with("");
  // The summary is written first whatever the order of the input. The row with the secret in front
  // still expects 1000 and 1001, because reading this secret takes nothing from the clock.
  const std::string full = "{\"summary\":" + kMinimalOut + ",\"secret\":" + kSecretOut + "}";
  // Both members are required in either shape, and unknown members beside them are skipped. A null
  // summary fails with the message of the summary reader, so the error names the inner record.
  const Case cases[] = {
      {"{\"summary\":" + summary + ",\"secret\":" + secret + "}", full},
      {"{\"secret\":" + secret + ",\"x\":1,\"summary\":" + summary + "}", full},
      {"[" + summary + "," + secret + "]", full},
      {"[" + summary + "]",
       "error: invalid length 1, expected struct FullVaultItem with 2 elements"},
      {"{\"summary\":" + summary + "}", "error: missing field `secret`"},
      {"{\"summary\":null,\"secret\":" + secret + "}",
       "error: invalid type: null, expected struct VaultItemSummary"},
  };
  for (const auto& c : cases) {
    const auto actual =
        read_all_ways<FullVaultItem>(c.input, compact<FullVaultItem, serialize_full_vault_item>,
                                     &deserialize_full_vault_item, &full_vault_item_from_value);
    expect_result(actual, c.expected, c.input);
  }
}

// Fixes the layout of the backup to the character and then reads it back by two routes. A change
// of spacing breaks this test even when the data survives.
TEST_F(ItemJson, BackupIsIndentedAndReadsBack) {
  restart_clock();
  // The single tag and the wifi record put a filled list and nested objects into the layout, next
  // to lists that stay empty.
  auto item = deserialize_full_vault_item(
      "{\"summary\":" + summary_with(R"(,"tags":["a"])") +
      R"(,"secret":{"password":"p","details":{"wifi":{"_0":{"ssid":"n"}}}}})");
  ASSERT_TRUE(item);
  // Two items are the fewest that show the separator between entries; being equal, they can share
  // one expected text.
  const std::vector<FullVaultItem> items{*item, *item};
  const SecretText backup = full_vault_items_json(items);
  // One item as it stands inside the outer list, so it starts at one level, two spaces. Filled
  // lists take a line per element, while empty ones stay on the key's line as []. The wifi record
  // lists four defaults that the input never mentioned.
  const std::string one =
      "  {\n"
      "    \"summary\": {\n"
      "      \"id\": \"01234567-89AB-CDEF-0123-456789ABCDEF\",\n"
      "      \"category\": \"login\",\n"
      "      \"title\": \"t\",\n"
      "      \"subtitle\": \"\",\n"
      "      \"tags\": [\n"
      "        \"a\"\n"
      "      ],\n"
      "      \"isFavorite\": false,\n"
      "      \"isTrashed\": false,\n"
      "      \"requiresStepUpAuth\": false,\n"
      "      \"renewalReminderDays\": 14,\n"
      "      \"links\": [],\n"
      "      \"attachments\": [],\n"
      "      \"revision\": 1,\n"
      "      \"createdAt\": 1000,\n"
      "      \"updatedAt\": 1001\n"
      "    },\n"
      "    \"secret\": {\n"
      "      \"password\": \"p\",\n"
      "      \"notes\": \"\",\n"
      "      \"details\": {\n"
      "        \"wifi\": {\n"
      "          \"_0\": {\n"
      "            \"ssid\": \"n\",\n"
      "            \"securityType\": \"WPA\",\n"
      "            \"isHidden\": false,\n"
      "            \"routerAdminURL\": \"\",\n"
      "            \"routerAdminPassword\": \"\"\n"
      "          }\n"
      "        }\n"
      "      },\n"
      "      \"customFields\": [],\n"
      "      \"passwordHistory\": []\n"
      "    }\n"
      "  }";
  // The comma ends the line of the first item's closing brace, and nothing follows the last
  // bracket, not even a newline.
  EXPECT_EQ(backup.view(), "[\n" + one + ",\n" + one + "\n]");
  auto back = deserialize_full_vault_items(backup.view());
  ASSERT_TRUE(back);
  // Equality includes the times. They are in the backup as 1000 and 1001, so reading it back needs
  // no defaults from the clock, which has moved on by now.
  EXPECT_EQ(*back, items);
  auto parsed = json::parse_value(backup.view());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*full_vault_items_from_value(*parsed), items);
  // The top level must be a list. An empty object is an error and does not count as a backup
  // without items.
  EXPECT_FALSE(deserialize_full_vault_items("{}"));
}

// --- Details --------------------------------------------------------------------------

Uuid id_of(std::string_view text) { return *parse_uuid_text(text); }

// Sample values differ from the defaults in many places, so a field lost on the way and refilled
// by its default breaks equality: FTP port 2121 instead of 21, activations -3 instead of 1. The
// initialisers go by position, so reordering fields of the same type in a record shifts these
// values without a compile error.
std::vector<ItemDetails> every_variant() {
  std::vector<ItemDetails> all;
  all.emplace_back(LoginDetails{"me@example.com", {"https://a.example", "https://b.example"}});
  // The quote inside the FTP password has to be escaped when written and restored when read.
  all.emplace_back(HostingDetails{"Host Co",
                                  "WHM",
                                  "panel",
                                  "10.0.0.1",
                                  {"ns1", "ns2"},
                                  "ftp.example",
                                  2121,
                                  "ftpuser",
                                  "ftp\"pass"});
  // The empty username must survive as empty and not turn into the default "root", and the key
  // text carries line breaks that JSON strings need escaped.
  all.emplace_back(ServerSSHDetails{"db.example", -1, "", "sudo", "-----BEGIN KEY-----\nabc\n",
                                    "pp", "SHA256:x", "jump@bastion:22"});
  all.emplace_back(DatabaseDetails{DatabaseEngine::Mysql, "h", 3306, "db", "u", "require", "r"});
  // One backup code has a time of use and the other has none, so both the written and the omitted
  // form of the optional field are tried.
  all.emplace_back(
      SocialMediaDetails{"Net",
                         "",
                         "reg@example.com",
                         "rec@example.com",
                         "+1 555",
                         {BackupCodeItem{id_of(kUpperId), "1111", true, 1.5},
                          BackupCodeItem{id_of(kOtherId), "2222", false, std::nullopt}},
                         "q?",
                         "oauth"});
  // The first pair sets isSecret to false, against a default of true, so a flag that was dropped
  // in writing would come back wrong.
  all.emplace_back(ApiEnvDetails{"Pay",
                                 "staging",
                                 "pk",
                                 "sk",
                                 "wh",
                                 "read write",
                                 {EnvVarPair{id_of(kUpperId), "A", "1", false},
                                  EnvVarPair{id_of(kOtherId), "B", "\n", true}}});
  all.emplace_back(BankCardDetails{"N", "4111", "12/30", "123", "0000", "Bank"});
  all.emplace_back(CryptoWalletDetails{"BTC", "addr", {"w1", "w2", "w3"}, "25th", "raw"});
  // An empty document type differs from the default "CCCD", so the empty string has to be written
  // out rather than omitted.
  all.emplace_back(IdentityDocDetails{"", "Full Name", "0123", "2020-01-01", "Auth", "Addr"});
  all.emplace_back(WifiDetails{"ssid", "nopass", true, "http://192.168.1.1", "admin"});
  all.emplace_back(SoftwareLicenseDetails{"App", "2.0", "KEY", "lic@example.com", -3, "Vendor"});
  // The one variant without a record of its own.
  all.emplace_back(DetailsUnitMarker{});
  return all;
}

TEST_F(ItemJson, EveryDetailsVariantRoundTripsCompactAndIndented) {
  const auto all = every_variant();
  // Ties the samples to the number of variants: a newly added variant fails here until a sample is
  // added. It checks the count only, so one kind listed twice would hide another that is absent.
  ASSERT_EQ(all.size(), item_details_variant_count);
  for (const auto& details : all) {
    SCOPED_TRACE(item_details_key(details));
    // The indented form must read back to the same value as the compact one, so spacing carries no
    // meaning for either reader.
    for (auto style : {json::Writer::Style::Compact, json::Writer::Style::Indented}) {
      std::string text;
      json::Writer writer(text, style);
      if (style == json::Writer::Style::Indented) {
        // The style of the writer and the serializing function are chosen together; keep the two
        // in step when changing either branch.
        serialize_item_details_pretty(details, writer);
      } else {
        serialize_item_details(details, writer);
      }
      auto from_text = deserialize_item_details(text);
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // result that holds a value.
      ASSERT_TRUE(from_text) << from_text.error().message;
      EXPECT_EQ(*from_text, details);
      auto parsed = json::parse_value(text);
      ASSERT_TRUE(parsed);
      auto from_value = item_details_from_value(*parsed);
      ASSERT_TRUE(from_value);
      EXPECT_EQ(*from_value, details);
    }
  }
  std::string note;
  json::Writer writer(note);
  // The marker is written as an empty object directly under its key. The other variants put their
  // record one level deeper, under "_0".
  serialize_item_details(DetailsUnitMarker{}, writer);
  EXPECT_EQ(note, R"({"secureNote":{}})");
}

// Gives read_all_ways its `write` step for details. The output includes the variant key and
// wrapper, so the tables compare those along with the record.
std::string details_rewrite(const ItemDetails& details) {
  std::string out;
  json::Writer writer(out);
  serialize_item_details(details, writer);
  return out;
}

// Covers the layers around a record: an outer object with exactly one member that names the
// variant, then a wrapper that is an object with "_0" or an array of one element, then the record
// itself.
TEST_F(ItemJson, DetailsShapesTable) {
  // The record in written form. The list of URLs appears although no input row gives it, because
  // its default is an empty list and that is written.
  const std::string login = R"({"username":"u","additionalURLs":[]})";
  const std::string login_out = R"({"login":{"_0":)" + login + "}}";
  // The layers can each be arrays below the variant key: in {"login":[["u"]]} the outer array is
  // the wrapper and the inner one the record. Inside the wrapper unknown members are skipped, even
  // when repeated, but a second "_0" fails. The outer object is stricter, and a second member
  // fails there even under an unknown name. The marker has no fields, so it takes an object with
  // arbitrary members or an empty array, but not null.
  const Case cases[] = {
      {R"({"secureNote":{}})", R"({"secureNote":{}})"},
      {R"({"secureNote":[]})", R"({"secureNote":{}})"},
      {R"({"secureNote":{"x":[1],"y":null}})", R"({"secureNote":{}})"},
      {R"({"secureNote":null})", "error: invalid type: null, expected struct DetailsUnitMarker"},
      {R"({"secureNote":[1]})", "error: trailing elements in array"},
      {R"("secureNote")", "error: invalid type: string, expected an object with exactly one"},
      {R"(["login"])", "error: invalid type: array, expected an object with exactly one"},
      {R"(null)", "error: invalid type: null"},
      {R"({})", "error: invalid value: empty object"},
      {R"({"login":{"_0":{"username":"u"}}})", login_out},
      {R"({"login":[{"username":"u"}]})", login_out},
      {R"({"login":[["u"]]})", login_out},
      {R"({"login":[]})",
       "error: invalid length 0, expected struct DetailsTupleWrapper with 1 element"},
      {R"({"login":[{},{}]})", "error: trailing elements in array"},
      {R"({"login":{}})", "error: missing field `_0`"},
      {R"({"login":{"a":1,"_0":{"username":"u"},"b":[{}],"a":2}})", login_out},
      {R"({"login":{"_0":{},"_0":{}}})", "error: duplicate field `_0`"},
      {R"({"login":null})", "error: invalid type: null, expected struct DetailsTupleWrapper"},
      {R"({"login":"u"})", "error: invalid type: string, expected struct DetailsTupleWrapper"},
      {R"({"login":{"_0":{}},"wifi":{"_0":{}}})",
       "error: invalid value: object with more than one member"},
      {R"({"login":{"_0":{}},"x":1})", "error: invalid value: object with more than one member"},
      {R"({"Login":{"_0":{}}})",
       "error: unknown variant `Login`, expected one of `login`, `hosting`, `serverSSH`, "
       "`database`, `socialMedia`, `apiEnv`, `bankCard`, `cryptoWallet`, `identityDoc`, "
       "`wifi`, `softwareLicense`, `secureNote`"},
      {R"({"server_ssh":{"_0":{}}})", "error: unknown variant `server_ssh`"},
      {R"({"login":{"_0":null}})", "error: invalid type: null, expected struct LoginDetails"},
  };
  for (const auto& c : cases) {
    const auto actual = read_all_ways<ItemDetails>(
        c.input, details_rewrite, &deserialize_item_details, &item_details_from_value);
    expect_result(actual, c.expected, c.input);
  }
}

// Each details record inside its variant: defaults, null and type rules, both forms.
TEST_F(ItemJson, DetailsRecordsTable) {
  // Puts a record into its variant and wrapper, so in("wifi", "{}") gives {"wifi":{"_0":{}}}. It
  // builds inputs and expected texts alike.
  auto in = [](std::string_view variant, std::string_view record) {
    return "{\"" + std::string(variant) + "\":{\"_0\":" + std::string(record) + "}}";
  };
  const std::string hosting_default =
      in("hosting",
         R"({"providerName":"","panelType":"cPanel","panelUsername":"","serverIP":"",)"
         R"("nameservers":[],"ftpHost":"","ftpPort":21,"ftpUsername":"","ftpPassword":""})");
  // Carries two defaults that are not empty, port 22 and user "root". The row with an empty
  // username and port 0 shows that they fill in for missing fields only, not for empty or zero
  // ones.
  const std::string ssh_default =
      in("serverSSH", R"({"host":"","port":22,"username":"root","sudoPassword":"",)"
                      R"("privateKeyPEM":"","privateKeyPassphrase":"","publicKeyFingerprint":"",)"
                      R"("jumpHost":""})");
  // Needs an engine in the input, since that field has no default. The port stays at 5432 for
  // mysql as well: the default does not depend on the engine.
  const std::string db_mysql =
      in("database", R"({"engine":"mysql","host":"","port":5432,"databaseName":"","username":"",)"
                     R"("sslMode":"","readOnlyReplicaHost":""})");
  const std::string api_default =
      in("apiEnv", R"({"provider":"","environment":"prod","publicKey":"","secretKey":"",)"
                   R"("webhookSecret":"","scopes":"","envVars":[]})");
  const std::string wifi_default =
      in("wifi", R"({"ssid":"","securityType":"WPA","isHidden":false,"routerAdminURL":"",)"
                 R"("routerAdminPassword":""})");
  const std::string identity_default =
      in("identityDoc", R"({"documentType":"CCCD","fullName":"","documentNumber":"",)"
                        R"("issueDate":"","issuingAuthority":"","address":""})");
  // Activations default to 1. The rows with 0 and -3 come back unchanged, so the reader sets no
  // lower limit.
  const std::string license_default =
      in("softwareLicense", R"({"softwareName":"","version":"","licenseKey":"",)"
                            R"("licensedToEmail":"","maxActivations":1,"vendorName":""})");
  // Without variant and wrapper, because rows first replace the code list in it and then pass the
  // result to `in`.
  const std::string social_empty =
      R"({"platform":"","handleOrUsername":"","registeredEmail":"","recoveryEmail":"",)"
      R"("recoveryPhone":"","backupCodes":[],"securityQuestions":"","oauthProvidersNote":""})";
  // A missing flag becomes false, and an unset time of use is not written at all. An explicit null
  // for that time leads to this same text.
  const std::string code_out =
      R"({"id":"01234567-89AB-CDEF-0123-456789ABCDEF","code":"c","isUsed":false})";
  // A missing isSecret is taken as true, so a pair given without the flag is treated as secret.
  const std::string env_out =
      R"({"id":"01234567-89AB-CDEF-0123-456789ABCDEF","key":"K","value":"V","isSecret":true})";
  // Array elements are checked in order and the first problem is reported. In the eight-element
  // database array with "" in third place, the port, the type error comes before the excess length
  // is noticed; with 1 there, the same length gives the trailing-elements error. An array may end
  // early once its required fields are present, so ["mysql"] is enough while [] is too short. One
  // bad entry in a list, such as a backup code without `code`, fails the whole record.
  const Case cases[] = {
      {in("hosting", "{}"), hosting_default},
      {in("hosting", "[]"), hosting_default},
      {in("hosting", R"({"ftpPort":2147483648})"), "error: invalid value: integer out of range"},
      {in("hosting", R"({"ftpPort":21.5})"), "error: invalid type: number with a fraction"},
      {in("hosting", R"({"ftpPort":21.0})"), "error: invalid type: number with a fraction"},
      {in("hosting", R"({"ftpPort":2e1})"), "error: invalid type: number with a fraction"},
      {in("hosting", R"({"ftpPort":"21"})"), "error: invalid type: string, expected i32"},
      {in("hosting", R"({"ftpPort":null})"), "error: invalid type: null, expected i32"},
      {in("hosting", R"({"nameservers":"ns1 ns2"})"),
       "error: invalid type: string, expected a sequence"},
      {in("hosting", R"({"nameservers":[1]})"), "error: invalid type: number, expected a string"},
      {in("hosting", R"({"panelType":"","x":1,"x":2})"), replaced(hosting_default, "cPanel", "")},
      {in("hosting", R"({"panelType":"a","panelType":"a"})"), "error: duplicate field `panelType`"},
      {in("serverSSH", "{}"), ssh_default},
      {in("serverSSH", R"({"username":"","port":0})"),
       replaced(replaced(ssh_default, "\"root\"", "\"\""), ":22,", ":0,")},
      {in("serverSSH", R"({"port":-1})"), replaced(ssh_default, ":22,", ":-1,")},
      {in("database", "{}"), "error: missing field `engine`"},
      {in("database", "[]"),
       "error: invalid length 0, expected struct DatabaseDetails with 7 elements"},
      {in("database", R"({"engine":"mysql"})"), db_mysql},
      {in("database", R"(["mysql"])"), db_mysql},
      {in("database", R"({"engine":"mysql","port":3306})"), replaced(db_mysql, "5432", "3306")},
      {in("database", R"({"engine":"MySQL"})"),
       "error: unknown variant `MySQL`, expected one of `postgresql`, `mysql`, `mongodb`, "
       "`redis`, `mariadb`, `sqlserver`"},
      {in("database", R"({"engine":{"redis":null}})"), replaced(db_mysql, "mysql", "redis")},
      {in("database", R"({"engine":{"redis":null,"mysql":null}})"),
       "error: invalid value: object with more"},
      {in("database", R"({"engine":{}})"), "error: invalid value: empty object"},
      {in("database", R"({"engine":null})"),
       "error: invalid type: null, expected enum DatabaseEngine"},
      {in("database", R"(["mysql","","",1,2,3,4,5])"), "error: invalid type: string, expected i32"},
      {in("database", R"(["mysql","",1,"","","","",""])"), "error: trailing elements in array"},
      {in("apiEnv", "{}"), api_default},
      {in("apiEnv",
          R"({"envVars":[{"id":"0123456789abcdef0123456789abcdef","key":"K","value":"V"}]})"),
       replaced(api_default, "\"envVars\":[]", "\"envVars\":[" + env_out + "]")},
      {in("apiEnv", R"({"envVars":[["0123456789abcdef0123456789abcdef","K","V"]]})"),
       replaced(api_default, "\"envVars\":[]", "\"envVars\":[" + env_out + "]")},
      {in("apiEnv", R"({"envVars":[["0123456789abcdef0123456789abcdef","K"]]})"),
       "error: invalid length 2, expected struct EnvVarPair with 4 elements"},
      {in("apiEnv", R"({"envVars":[{"id":"0123456789abcdef0123456789abcdef","key":"K"}]})"),
       "error: missing field `value`"},
      {in("wifi", "{}"), wifi_default},
      {in("wifi", R"(["","WPA",false,"","",""])"), "error: trailing elements in array"},
      {in("wifi", R"(["","","","","","","","",""])"),
       "error: invalid type: string, expected a boolean"},
      {in("wifi", R"({"ssid":null})"), "error: invalid type: null, expected a string"},
      {in("wifi", R"({"isHidden":null})"), "error: invalid type: null, expected a boolean"},
      {in("login", R"(["u"])"), in("login", R"({"username":"u","additionalURLs":[]})")},
      {in("login", R"({"username":null})"), "error: invalid type: null, expected a string"},
      {in("login", "[]"), in("login", R"({"username":"","additionalURLs":[]})")},
      {in("identityDoc", "{}"), identity_default},
      {in("identityDoc", R"({"documentType":""})"), replaced(identity_default, "CCCD", "")},
      {in("softwareLicense", "[]"), license_default},
      {in("softwareLicense", R"({"maxActivations":0})"), replaced(license_default, ":1,", ":0,")},
      {in("softwareLicense", R"({"maxActivations":-3})"), replaced(license_default, ":1,", ":-3,")},
      {in("softwareLicense", R"({"maxActivations":1e3})"),
       "error: invalid type: number with a fraction"},
      {in("softwareLicense", R"({"maxActivations":"3"})"),
       "error: invalid type: string, expected i32"},
      {in("softwareLicense", R"(["","","","",1,"",""])"), "error: trailing elements in array"},
      {in("softwareLicense", R"(["s","v"])"),
       replaced(replaced(license_default, R"("softwareName":"")", R"("softwareName":"s")"),
                R"("version":"")", R"("version":"v")")},
      {in("cryptoWallet", R"({"seedWords":"a b c"})"),
       "error: invalid type: string, expected a sequence"},
      {in("bankCard", "{}"),
       in("bankCard", R"({"cardholderName":"","cardNumber":"","expiryMonthYear":"","cvv":"",)"
                      R"("atmPIN":"","bankName":""})")},
      {in("socialMedia", "{}"), in("socialMedia", social_empty)},
      {in("socialMedia", R"({"backupCodes":null})"),
       "error: invalid type: null, expected a sequence"},
      {in("socialMedia",
          R"({"backupCodes":[{"id":"0123456789abcdef0123456789abcdef","code":"c"}]})"),
       in("socialMedia",
          replaced(social_empty, "\"backupCodes\":[]", "\"backupCodes\":[" + code_out + "]"))},
      {in("socialMedia",
          R"({"backupCodes":[{"id":"0123456789abcdef0123456789abcdef","code":"c","usedAt":null}]})"),
       in("socialMedia",
          replaced(social_empty, "\"backupCodes\":[]", "\"backupCodes\":[" + code_out + "]"))},
      {in("socialMedia",
          R"({"backupCodes":[["0123456789abcdef0123456789abcdef","c",true,"1970-01-01T00:00:02Z"]]})"),
       in("socialMedia",
          replaced(
              social_empty, "\"backupCodes\":[]",
              "\"backupCodes\":[" + replaced(code_out, "false}", "true,\"usedAt\":2000}") + "]"))},
      {in("socialMedia", R"({"backupCodes":[["0123456789abcdef0123456789abcdef"]]})"),
       "error: invalid length 1, expected struct BackupCodeItem with 4 elements"},
      {in("socialMedia", R"({"backupCodes":[{"id":"0123456789abcdef0123456789abcdef","code":"c"},)"
                         R"({"id":"0123456789abcdef0123456789abcdef"}]})"),
       "error: missing field `code`"},
  };
  for (const auto& c : cases) {
    const auto actual = read_all_ways<ItemDetails>(
        c.input, details_rewrite, &deserialize_item_details, &item_details_from_value);
    expect_result(actual, c.expected, c.input);
  }
}

// These readers take the bare record, without the variant key and the "_0" wrapper that the
// details tables go through.
TEST_F(ItemJson, RecordReadersOfTheirOwn) {
  auto login = deserialize_login_details(R"(["u",["x"]])");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->additionalURLs.size(), 1u);
  // Seven elements for a record of six fields. The limit holds when the record is read directly,
  // just as it does inside its variant.
  EXPECT_FALSE(deserialize_software_license_details(R"(["","","","",1,"",""])"));
  // Two elements are enough for a backup code. The flag and the time after them are optional, and
  // the time stays unset rather than being read from the clock.
  auto codes = deserialize_backup_code_items(R"([["0123456789abcdef0123456789abcdef","c"]])");
  ASSERT_TRUE(codes);
  EXPECT_FALSE((*codes)[0].usedAt.has_value());
  // The engine is given in its object form. The other fields are absent and have defaults, so the
  // read succeeds with the engine alone.
  auto value = json::parse_value(R"({"engine":{"redis":null}})");
  auto database = database_details_from_value(*value);
  ASSERT_TRUE(database);
  EXPECT_EQ(database->engine, DatabaseEngine::Redis);
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  // Writes the key "engine" along with the value, as the expected text shows, so the caller has to
  // open an object first and must not write a key itself.
  serialize_database_engine(DatabaseEngine::Sqlserver, writer);
  writer.end_object();
  EXPECT_EQ(out, R"({"engine":"sqlserver"})");
}

}  // namespace
}  // namespace korvala
