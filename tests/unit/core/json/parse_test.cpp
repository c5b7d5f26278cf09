// The strict parser: texts of its faults (as the reference reader words and places them), the
// tree it builds, and the argument form of a parsed value.
#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"

namespace harbix::json {
namespace {

// Writes `depth` copies of `open`, then `inner`, then `depth` copies of `close`. For example,
// nest("[", "", "]", 2) gives "[[]]" and nest("{\"a\":", "1", "}", 2) gives {"a":{"a":1}}.
std::string nest(std::string_view open, std::string_view inner, std::string_view close, int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonParse, RefusesWhatTheReferenceRefusesWithItsText) {
  struct Case {
    std::string input;
    std::string error;
  };
  // Both depth-128 cases fail at the 128th opener. With brackets that is column 128. With objects,
  // 127 prefixes of five characters come first, so the 128th `{` is at 5 × 127 + 1 = 636.
  const Case cases[] = {
      {"[1e400]", "number out of range at line 1 column 6"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {"1e2147483648", "number out of range at line 1 column 12"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[1.e5]", "invalid number at line 1 column 4"},
      {"[1e]", "invalid number at line 1 column 4"},
      {"[-]", "invalid number at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[true,fals]", "expected ident at line 1 column 11"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xef\xbb\xbf[]", "expected value at line 1 column 1"},
      {"/* c */ 1", "expected value at line 1 column 1"},
      {"[1]x", "trailing characters at line 1 column 4"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\n \"a\": [1,\n  2,,]\n}", "expected value at line 3 column 5"},
      {nest("[", "", "]", 128), "recursion limit exceeded at line 1 column 128"},
      {nest("{\"a\":", "1", "}", 128), "recursion limit exceeded at line 1 column 636"},
      // Bytes that are not UTF-8 inside a string, found when the string closes.
      {"[\"a\xff\"]", "invalid unicode code point at line 1 column 5"},
      {"\xff", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.input);
    // ASSERT stops the test at the first input that parses, so error() is never read from a
    // success.
    ASSERT_FALSE(v.ok()) << c.input;
    EXPECT_EQ(v.error(), c.error) << c.input;
  }
}

// Depth 127 is accepted, one below the refused 128. The other inputs cover leading and trailing
// whitespace of all four kinds, a surrogate pair with an escaped slash, and both 64-bit integer
// extremes.
TEST(JsonParse, AcceptsTheEdgesOfTheGrammar) {
  const std::string ok[] = {
      nest("[", "", "]", 127),
      nest("{\"a\":", "1", "}", 127),
      "1e-400",  // too small to hold: zero, like the reference reader
      " \t\r\n[]\n ",
      "\"\\ud83d\\ude00\\u00e9\\/\"",
      "-9223372036854775808",
      "18446744073709551615",
  };
  for (const auto& text : ok) EXPECT_TRUE(parse(text).ok()) << text;
}

// The kind follows the text. Integers without a fraction or exponent are Unsigned up to
// 18446744073709551615 and Negative down to -9223372036854775808, and one step past either end
// becomes Double. "-0" is also Double.
TEST(JsonParse, ClassifiesNumbersByTheirText) {
  struct Case {
    const char* text;
    Value::Kind kind;
  };
  const Case cases[] = {
      {"0", Value::Kind::Unsigned},
      {"18446744073709551615", Value::Kind::Unsigned},
      {"18446744073709551616", Value::Kind::Double},
      {"-1", Value::Kind::Negative},
      {"-9223372036854775808", Value::Kind::Negative},
      {"-9223372036854775809", Value::Kind::Double},
      {"-0", Value::Kind::Double},
      {"1.0", Value::Kind::Double},
      {"1e2", Value::Kind::Double},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  // INT64_MIN comes back exactly, and 1e-400 underflows to 0.0 rather than failing. The value just
  // below the smallest normal double must parse to the same double as the C++ literal.
  EXPECT_EQ(parse("-9223372036854775808")->as_negative(), INT64_MIN);
  EXPECT_EQ(parse("1e-400")->as_double(), 0.0);
  EXPECT_EQ(parse("2.2250738585072011e-308")->as_double(), 2.2250738585072011e-308);
}

TEST(JsonParse, KeepsMembersInTextOrderWithDuplicatesAndPlaces) {
  auto v = parse("{\"b\": 1,\n \"a\": [true, \"x\\u00e9\\ud83d\\ude00\"],\n \"b\": null}");
  ASSERT_TRUE(v.ok()) << v.error();
  const Object& members = v->as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[2].key, "b");
  EXPECT_TRUE(v->find("b")->is_null());  // the last of two equal keys
  EXPECT_EQ(members[1].value.as_array()[1].as_string(), "x\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(v->position().line, 1u);
  EXPECT_EQ(v->position().column, 1u);
  EXPECT_EQ(members[1].key_position.line, 2u);
  EXPECT_EQ(members[1].key_position.column, 2u);
  EXPECT_EQ(members[1].value.position().line, 2u);
  EXPECT_EQ(members[1].value.position().column, 7u);
  EXPECT_EQ(members[2].value.position().line, 3u);
  EXPECT_EQ(members[2].value.position().column, 7u);
}

// to_argument_form sorts members by raw byte value, so upper-case "B" comes before "a" and the key
// whose first byte is above 0x7F comes last. Of the two "b" members only the last one, with 4, is
// kept, and the nested object is sorted as well.
TEST(JsonParse, ArgumentFormOrdersKeysByBytesAndKeepsTheLast) {
  auto v = parse("{\"b\":1,\"\xc3\xa9\":2,\"B\":3,\"a\":{\"z\":1,\"y\":2},\"b\":4}");
  ASSERT_TRUE(v.ok());
  Value arg = to_argument_form(*v);
  EXPECT_EQ(write_compact(arg), "{\"B\":3,\"a\":{\"y\":2,\"z\":1},\"b\":4,\"\xc3\xa9\":2}");
}

}  // namespace
}  // namespace harbix::json
