// The JSON layer on its own: grammar, strings, numbers, depth, the writer's two styles,
// the parsed value and the record descriptors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "korvala/json/codec.h"
#include "korvala/json/reader.h"
#include "korvala/json/record.h"
#include "korvala/json/value.h"
#include "korvala/json/writer.h"

namespace korvala::json {
namespace {

// Skips one whole value through the pull reader, then demands the end of input.
Expected<void, JsonError> skip_text(std::string_view text) {
  Reader reader = Reader::from_text(text);
  KORVALA_TRY_VOID(reader.skip_value());
  // Skipping ends with the first value, so this call is what refuses "[1]]" and "{} x".
  return reader.finish();
}

// nested_arrays(2, "1") gives "[[1]]". With no inner text the innermost array is empty, and depth
// 0 returns the inner text alone.
std::string nested_arrays(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Parsing builds a value and skipping builds nothing, yet both must give the same verdict.
// Otherwise malformed text could pass unnoticed inside a part that a reader merely skips, such as
// the value of an unknown field.
TEST(JsonGrammar, TextIsAcceptedOrRefusedAliceByValueParserAndSkipper) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"{}", true},
      {" [1, -2.5e+3, true, false, null, \"x\", {\"a\": []}] \r\n\t", true},
      {"0", true},
      {"-0.0e-0", true},
      {"\"\\u00e9\\ud83d\\ude00\\n\\/\"", true},
      {"\"\xC3\xA9 \xF0\x9F\x98\x80\"", true},
      {"", false},
      {"   ", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"{\"a\" 1}", false},
      {"{a:1}", false},
      {"[1 2]", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"1e", false},
      {"+1", false},
      {"-", false},
      {"NaN", false},
      {"Infinity", false},
      {"tru", false},
      {"nulll", false},
      {"[1]]", false},
      {"{} x", false},
      {"'a'", false},
      {"\"abc", false},
      {"\"a\tb\"", false},               // raw control character
      {"\"\\x\"", false},                // unknown escape
      {"\"\\u12\"", false},              // short hex escape
      {"\"\\ud800\"", false},            // lone leading surrogate
      {"\"\\ud800\\u0041\"", false},     // leading surrogate without a trailing one
      {"\"\\udc00\"", false},            // lone trailing surrogate
      {"\"\xC0\xAF\"", false},           // overlong
      {"\"\xED\xA0\x80\"", false},       // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", false},   // beyond U+10FFFF
      {"\"\xE2\x82\"", false},           // truncated sequence
      {"\"\x80\"", false},               // lone continuation byte
      {"\xEF\xBB\xBF{}", false},         // byte order mark
      {"[\"ok\", \"\\ud800\"]", false},  // a bad string deep inside fails too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_value(c.text).has_value(), c.ok);
    EXPECT_EQ(skip_text(c.text).has_value(), c.ok);
  }
}

TEST(JsonGrammar, ErrorsGivePositionAndNeverQuoteStrings) {
  auto parsed = parse_value("{\n  \"password\": \"hunter2\",\n  x}");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().line, 3u);
  EXPECT_EQ(parsed.error().column, 3u);
  EXPECT_NE(parsed.error().message.find("at line 3 column 3"), std::string::npos);

  Reader reader = Reader::from_text("\"hunter2\"");
  std::int32_t n = 0;
  auto read = Codec<std::int32_t>::read(reader, n);
  ASSERT_FALSE(read);
  // A type mismatch names the kind of value found, not its content, so a password read into the
  // wrong field does not end up in an error message.
  EXPECT_EQ(read.error().message.find("hunter2"), std::string::npos);
  EXPECT_NE(read.error().message.find("invalid type: string, expected i32"), std::string::npos);
}

TEST(JsonStrings, EscapesDecodeIntoPlainAndSecretBuffers) {
  // The raw literal leaves the backslashes for the JSON reader to decode. The last two escapes are
  // a surrogate pair that must join into one character, U+1F600, written as four UTF-8 bytes.
  const std::string_view text = R"("a\"b\\c\/d\b\f\n\r\t\u0041\u00e9\ud83d\ude00")";
  const std::string expected = "a\"b\\c/d\b\f\n\r\tA\xC3\xA9\xF0\x9F\x98\x80";
  std::string plain;
  Reader r1 = Reader::from_text(text);
  ASSERT_TRUE(r1.read_string(plain));
  EXPECT_EQ(plain, expected);
  SecretText secret;
  // Reading moves a reader forward, so the second buffer type needs a fresh one over the same
  // text.
  Reader r2 = Reader::from_text(text);
  ASSERT_TRUE(r2.read_string(secret));
  EXPECT_EQ(secret.view(), expected);
  auto value = parse_value(text);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->as_string(), expected);
}

TEST(JsonStrings, KeysAreComparedAfterDecoding) {
  Reader reader = Reader::from_text(R"({"\u0069d":1})");
  ASSERT_TRUE(reader.begin_object());
  auto key = reader.next_key();
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->has_value());
  // The result has two layers, tested in turn above: the outer one tells failure from success, the
  // inner one whether there was a key. Both are unwrapped here.
  EXPECT_EQ(**key, "id");
}

// An integer must be spelled as one. 14.0 and 1e1 are refused although their values are whole, and
// so is -0. Each width is tried at its limits and one step beyond them.
TEST(JsonNumbers, IntegerReadersTakeExactSpellingsWithinRange) {
  enum Width { I32, I64, U32, U64 };
  struct Case {
    Width width;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {I32, "-3", true},
      {I32, "2147483647", true},
      {I32, "-2147483648", true},
      {I32, "2147483648", false},
      {I32, "-2147483649", false},
      {I32, "14.0", false},
      {I32, "1e1", false},
      {I32, "\"2\"", false},
      {I32, "-0", false},
      {I32, "null", false},
      {I32, "true", false},
      {I64, "9223372036854775807", true},
      {I64, "-9223372036854775808", true},
      {I64, "9223372036854775808", false},
      {I64, "-9223372036854775809", false},
      {I64, "99999999999999999999", false},
      {U32, "4294967295", true},
      {U32, "4294967296", false},
      {U32, "-1", false},
      {U64, "18446744073709551615", true},
      {U64, "18446744073709551616", false},
      {U64, "0", true},
      {U64, "-1", false},
      {U64, "1E2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = parse_value(c.text);
    // Every text here is valid JSON, even numbers too large for any integer type, so parsing must
    // succeed; the refusal belongs to the typed readers.
    ASSERT_TRUE(value);
    // The first pass reads the text and the second reads the parsed value, so both sources must
    // accept and refuse the same spellings.
    for (int source = 0; source < 2; ++source) {
      Reader reader = source == 0 ? Reader::from_text(c.text) : Reader::from_value(*value);
      bool ok = false;
      switch (c.width) {
        case I32:
          ok = read_i32(reader).has_value();
          break;
        case I64:
          ok = read_i64(reader).has_value();
          break;
        case U32:
          ok = read_u32(reader).has_value();
          break;
        case U64:
          ok = read_u64(reader).has_value();
          break;
      }
      EXPECT_EQ(ok, c.ok);
    }
  }
  Reader reader = Reader::from_text("-2147483648");
  // The loop checks acceptance alone, so one result is compared too. The lowest value is the
  // delicate one, since its positive counterpart does not fit in 32 bits.
  EXPECT_EQ(*read_i32(reader), INT32_MIN);
}

// An empty expectation means the number must be refused. Too large is an error, as with 1e309, but
// too small is not: 1e-400 becomes 0. An exponent too long for a 64-bit integer must also fail
// cleanly.
TEST(JsonNumbers, DoublesMustStayFinite) {
  struct Case {
    std::string text;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"1.5", 1.5},
      {"-0.75", -0.75},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"1e308", 1e308},
      {"1e309", std::nullopt},
      {"-1e309", std::nullopt},
      {"1e99999999999999999999", std::nullopt},
      {"1e-400", 0.0},
      {"0.000000001e-399", 0.0},
      {"5e-324", 5e-324},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Reader reader = Reader::from_text(c.text);
    auto value = read_f64(reader);
    // Stopping here on a mismatch guarantees that the expected value is present whenever the read
    // one is, so both can be dereferenced below.
    ASSERT_EQ(value.has_value(), c.expected.has_value());
    if (value) {
      EXPECT_EQ(*value, *c.expected);
    }
  }
}

// 127 nested arrays are read and 128 are refused. Skipping builds nothing and must get through
// 100000 levels.
TEST(JsonDepth, ReadingStopsAt128LevelsSkippingHasNoLimit) {
  const std::string depth_127 = nested_arrays(127);
  const std::string depth_128 = nested_arrays(128);
  {
    Reader reader = Reader::from_text(depth_127);
    EXPECT_TRUE(read_value(reader));
  }
  {
    Reader reader = Reader::from_text(depth_128);
    auto read = read_value(reader);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message.find("recursion limit exceeded"), std::string::npos);
  }
  const std::string deep = nested_arrays(100000, "{\"a\":1}");
  EXPECT_TRUE(skip_text(deep));
  // The parsed value has no limit of its own; the reader over it applies the same limit.
  auto value = parse_value(deep);
  ASSERT_TRUE(value);
  Reader over_value = Reader::from_value(*value);
  // Building the value lifted no restriction: reading it again through a reader fails, while
  // skipping it still works.
  EXPECT_FALSE(read_value(over_value));
  Reader skipping = Reader::from_value(*value);
  EXPECT_TRUE(skipping.skip_value());
  EXPECT_TRUE(skipping.finish());
}

// One call frame per level could exhaust the stack at this depth. Both the value and its copy are
// destroyed as the test ends, so a recursive destructor would crash after the last check has
// passed.
TEST(JsonValue, DeepValuesAreClonedWrittenAndDestroyedWithoutRecursion) {
  const std::string deep = nested_arrays(100000, "\"s\"");
  auto value = parse_value(deep);
  ASSERT_TRUE(value);
  Value copy = value->clone();
  std::string out;
  Writer writer(out);
  write_value(writer, copy);
  EXPECT_EQ(out, deep);
}

// Numbers keep their source text, so writing a parsed value returns the same characters instead of
// normalising 1e1 to 10.
TEST(JsonValue, KeepsNumberSpellingsAndRefusesRepeatedKeys) {
  auto value = parse_value(R"({"a":14.0,"b":1e1,"c":-0,"d":{"x":1}})");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->find("a")->as_number_text(), "14.0");
  EXPECT_EQ(value->find("b")->as_number_text(), "1e1");
  std::string out;
  Writer writer(out);
  write_value(writer, *value);
  EXPECT_EQ(out, R"({"a":14.0,"b":1e1,"c":-0,"d":{"x":1}})");
  Reader reader = Reader::from_value(*value->find("a"));
  // The kept spelling still counts when reading from a value: 14.0 is no more an integer here than
  // in text.
  EXPECT_FALSE(read_i32(reader));

  // A repeated key is refused even when both values are equal, and at any level of nesting.
  EXPECT_FALSE(parse_value(R"({"a":1,"a":1})"));
  EXPECT_FALSE(parse_value(R"([{"k":{"z":1,"z":2}}])"));
  std::string many = "{";
  // Adds k0 to k39, each followed by a comma, so the text still needs a last member. "last" makes
  // 41 distinct keys, while a second k7 must be noticed across the 32 keys in between.
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i) + "\":0,";
  EXPECT_TRUE(parse_value(many + "\"last\":0}"));
  EXPECT_FALSE(parse_value(many + "\"k7\":0}"));

  Value object = Value::object();
  EXPECT_TRUE(object.insert("a", Value::integer(1)));
  // Inserting an existing key reports false and leaves the size at 1 instead of adding a second
  // member.
  EXPECT_FALSE(object.insert("a", Value::integer(2)));
  EXPECT_EQ(object.size(), 1u);
}

// JSON has no spelling for NaN or infinity, so such a number turns into null when the value is
// made.
TEST(JsonValue, NonFiniteNumbersBecomeNull) {
  EXPECT_TRUE(Value::number(NAN).is_null());
  EXPECT_TRUE(Value::number(INFINITY).is_null());
  EXPECT_EQ(Value::number(1.5).as_number_text(), "1.5");
}

TEST(JsonWriter, CompactAndIndentedStyles) {
  // One sequence of calls is written in both styles, so the two expected texts may differ in white
  // space alone.
  auto write = [](Writer::Style style) {
    std::string out;
    Writer w(out, style);
    w.begin_object();
    w.key("a");
    w.integer(-1);
    w.key("b");
    w.begin_array();
    w.string("x");
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.end_array();
    w.key("c");
    w.begin_object();
    w.key("d");
    w.null();
    w.end_object();
    w.key("e");
    w.number(2.5);
    w.key("f");
    // This is 2^64 - 1, which no signed 64-bit integer can hold, hence the separate unsigned call.
    w.unsigned_integer(18446744073709551615ULL);
    w.key("g");
    w.boolean(false);
    w.end_object();
    EXPECT_TRUE(w.complete());
    return out;
  };
  EXPECT_EQ(
      write(Writer::Style::Compact),
      R"({"a":-1,"b":["x",{},[]],"c":{"d":null},"e":2.5,"f":18446744073709551615,"g":false})");
  // Each level indents by two spaces, empty objects and arrays stay on one line, and no line break
  // follows the last brace.
  EXPECT_EQ(write(Writer::Style::Indented),
            "{\n  \"a\": -1,\n  \"b\": [\n    \"x\",\n    {},\n    []\n  ],\n  \"c\": {\n"
            "    \"d\": null\n  },\n  \"e\": 2.5,\n  \"f\": 18446744073709551615,\n"
            "  \"g\": false\n}");
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControlCharacters) {
  SecretText out;
  Writer w(out);
  // The length is the exact byte count of the literal and must change with it: a larger one would
  // read too far, a smaller one would cut the final character. The slash, 0x7f and the non-ASCII
  // characters must come out unescaped.
  w.string(std::string("\"\\/\x01\x1f\x7f\b\f\n\r\t\xC3\xA9\xE2\x80\xA8", 16));
  EXPECT_EQ(out.view(), "\"\\\"\\\\/\\u0001\\u001f\x7f\\b\\f\\n\\r\\t\xC3\xA9\xE2\x80\xA8\"");
  std::string repaired;
  Writer wr(repaired);
  // Malformed bytes are replaced by U+FFFD, not refused. FF and the unfinished C3 give one each,
  // the bracket after C3 survives, the encoded surrogate ED A0 80 gives three, and the valid euro
  // sign is kept.
  wr.string("a\xFF\xC3(\xED\xA0\x80\xE2\x82\xAC");
  EXPECT_EQ(repaired,
            "\"a\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xE2\x82\xAC\"");
  EXPECT_TRUE(parse_value(repaired));
  SecureBytes bytes;
  Writer wb(bytes);
  wb.number(NAN);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "null");
}

TEST(JsonWriter, DoublesUseTheShortestRoundTripText) {
  for (double d : {0.1, 1.5, 1e300, -2.5e-300, 123456.789, 5e-324, 4.9999995}) {
    const std::string text = format_double(d);
    // Reading the text back must give the identical double, down to the smallest one, 5e-324.
    EXPECT_EQ(*number_text_to_double(text), d) << text;
  }
  // A whole number is written without ".0", so its text looks like an integer.
  EXPECT_EQ(format_double(5.0), "5");
}

// A small record that uses every descriptor option.
struct Sample {
  std::string name;
  // This 0 is not what a missing field yields: the descriptor's default function sets 22.
  std::int32_t port = 0;
  std::optional<std::string> note;
  std::optional<std::string> path;
  std::vector<std::uint64_t> counts;
};
// The order here is the order of output, of the elements in the array form and of the field
// indexes. An absent note is left out when writing, while an absent path is written as null. Path
// must be present in an array, so three elements are too few, but four suffice because counts has
// a default.
constexpr FieldSpec<Sample> kSampleFields[] = {
    required<&Sample::name>("name"),
    defaulted<&Sample::port>("port", [](Sample& s) { s.port = 22; }),
    optional<&Sample::note>("note"),
    optional<&Sample::path>("path").required_in_array().written_as_null_when_absent(),
    defaulted<&Sample::counts>("counts"),
};
constexpr RecordSpec<Sample> kSampleSpec{"struct Sample", kSampleFields};

}  // namespace

// A specialisation must stand in a namespace that encloses the template, so the unnamed namespace
// is closed around it and opened again. It also has to come before the first use of the codec for
// Sample.
template <>
struct Codec<Sample> : RecordCodec<Sample, &kSampleSpec> {};

namespace {

TEST(JsonRecord, ObjectAndArrayFormsWithDefaultsAndErrors) {
  struct Case {
    std::string input;
    std::string result;  // rewritten JSON, or the start of the error message
  };
  // Unknown keys are skipped, even when repeated. A null is accepted for an optional field but
  // refused for one with a default: leaving port out gives 22, while "port": null is a type error.
  const Case cases[] = {
      {R"({"name":"a"})", R"({"name":"a","port":22,"path":null,"counts":[]})"},
      {R"({"path":"p","name":"a","zzz":[[{}]],"zzz":1,"note":null})",
       R"({"name":"a","port":22,"path":"p","counts":[]})"},
      {R"({"name":"a","note":"","counts":[1,2]})",
       R"({"name":"a","port":22,"note":"","path":null,"counts":[1,2]})"},
      {R"(["a",1,"n",null])", R"({"name":"a","port":1,"note":"n","path":null,"counts":[]})"},
      {R"(["a",1,"n",null,[3]])", R"({"name":"a","port":1,"note":"n","path":null,"counts":[3]})"},
      {R"({})", "missing field `name`"},
      {R"({"name":"a","name":"a"})", "duplicate field `name`"},
      {R"({"name":"a","port":null})", "invalid type: null, expected i32"},
      {R"({"name":"a","counts":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"a","counts":[-1]})", "invalid value: negative integer, expected u64"},
      {R"([])", "invalid length 0, expected struct Sample with 5 elements"},
      {R"(["a",1,"n"])", "invalid length 3, expected struct Sample with 5 elements"},
      {R"(["a",1,"n",null,[],0])",
       "trailing elements in array, expected struct Sample with 5 elements"},
      {R"("a")", "invalid type: string, expected struct Sample"},
      {R"(null)", "invalid type: null, expected struct Sample"},
      {R"({"name":"a"} {})", "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto from_text = read_json_text<Sample>(c.input);
    auto value = parse_value(c.input);
    // The outcome of reading the text decides which meaning the expected string has: rewritten
    // JSON on success, the start of the message on failure.
    if (from_text) {
      std::string out;
      write_json(*from_text, out);
      EXPECT_EQ(out, c.result);
      if (!value) continue;  // a repeated key, even an unknown one, cannot be parsed
      auto from_value = read_json_value<Sample>(*value);
      ASSERT_TRUE(from_value);
      std::string again;
      write_json(*from_value, again);
      EXPECT_EQ(again, c.result);
    } else {
      // Searching backwards from position 0 can match at the start alone, so this is a prefix test
      // and whatever follows in the message may vary.
      EXPECT_EQ(from_text.error().message.rfind(c.result, 0), 0u) << from_text.error().message;
      if (value) {
        // If the input parses as a value, reading the record from that value must fail as well;
        // the messages are not compared.
        EXPECT_FALSE(read_json_value<Sample>(*value));
      }
    }
  }
}

// The index is the position in kSampleFields, counted from 0, so port gives 1 and counts gives 4.
// A different case finds nothing.
TEST(JsonRecord, FieldIndexMatchesKeysExactly) {
  EXPECT_EQ(field_index(kSampleSpec, "port"), 1u);
  EXPECT_EQ(field_index(kSampleSpec, "Port"), std::nullopt);
  EXPECT_EQ(field_index(kSampleSpec, "counts"), 4u);
}

}  // namespace
}  // namespace korvala::json
