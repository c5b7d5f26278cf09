// The writers: layouts, string escaping, float texts in their own width, and the placeholders
// that name a value in messages.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "core/json/json.h"

namespace harbix::json {
namespace {

// Each width is written with the shortest digits that read back to the same value, and integral
// values get ".0". Output stays positional for moderate exponents and switches to e-notation
// beyond them: 1e15 stays positional but 1e16 does not, and 0.00001 stays positional but 1e-6 does
// not.
TEST(JsonWrite, FloatsInTheShortestFormOfTheirWidth) {
  struct Case {
    double value;
    const char* text;
  };
  // Texts as the reference serializer writes them.
  const Case f64_cases[] = {
      {300, "300.0"},
      {0.55, "0.55"},
      {1, "1.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {1.5e-7, "1.5e-7"},
      {1e21, "1e21"},
      {12345678.9, "12345678.9"},
      {-2.5, "-2.5"},
  };
  for (const auto& c : f64_cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;
  struct Case32 {
    float value;
    const char* text;
  };
  // Floats have their own limits: 1e12f is positional and 1e13f is not, and 0.000001f stays
  // positional where the double 1e-6 did not. 1234567936.0f prints as 1234568000.0 because its
  // shortest digits are 1234568, padded out with zeros.
  const Case32 f32_cases[] = {
      {0.55f, "0.55"},
      {0.9f, "0.9"},
      {1, "1.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1234567936.0f, "1234568000.0"},
      {0.00001f, "0.00001"},
      {0.000001f, "0.000001"},
      {3.4028235e38f, "3.4028235e38"},
      {1e-45f, "1e-45"},
      {16777216.0f, "16777216.0"},
      {0.1f, "0.1"},
  };
  for (const auto& c : f32_cases) EXPECT_EQ(format_f32(c.value), c.text) << c.text;
  // Infinities and NaN have no JSON form, so both widths write them as null.
  EXPECT_EQ(write_compact(Value::number(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(write_compact(Value::number(std::nan(""))), "null");
  EXPECT_EQ(write_compact(Value::float32(std::numeric_limits<float>::infinity())), "null");
}

// Every finite bit pattern written and read back gives the same bits, in both widths.
TEST(JsonWrite, RandomFloatBitsRoundTrip) {
  // The fixed seed makes runs repeatable. Each pass takes a 64-bit pattern as a double and the low
  // 32 bits of a second draw as a float, and skips non-finite values.
  std::mt19937_64 rng(20240517);
  for (int i = 0; i < 200000; ++i) {
    auto d = std::bit_cast<double>(rng());
    if (std::isfinite(d)) {
      std::string text = write_compact(Value::number(d));
      auto back = parse(text);
      ASSERT_TRUE(back.ok()) << text;
      // Comparing bits keeps -0.0 distinct from 0.0 and checks subnormals exactly.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(back->as_double()), std::bit_cast<std::uint64_t>(d))
          << text;
    }
    auto f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (std::isfinite(f)) {
      std::string text = format_f32(f);
      float back = 0;
      // The float text read back by from_chars as a float must give the identical bits.
      auto r = std::from_chars(text.data(), text.data() + text.size(), back);
      ASSERT_EQ(r.ec, std::errc()) << text;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(f)) << text;
      // Read as a JSON number (64-bit) and narrowed, it still gives the same 32-bit value.
      auto parsed = parse(text);
      ASSERT_TRUE(parsed.ok()) << text;
      // The same text read by the 64-bit parser and then narrowed with static_cast must also land
      // on the original float.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(parsed->as_double())),
                std::bit_cast<std::uint32_t>(f))
          << text;
    }
  }
}

TEST(JsonWrite, StringsEscapeOnlyQuotesBackslashesAndControls) {
  std::string out;
  append_string(out, "a\"b\\c\b\f\n\r\t\x01\x1f\x7f/\xe6\x96\x87\xf0\x9f\x93\x81");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f\x7f/\xe6\x96\x87\xf0\x9f\x93\x81\"");
}

// Members keep insertion order. Pretty output indents two spaces per level, puts a space after
// each colon, writes empty arrays and objects as [] and {}, and ends without a newline.
TEST(JsonWrite, CompactAndPrettyLayouts) {
  Value v = Value::object({
      {"a",
       Value::array({Value::unsigned_integer(1), Value::integer(-2), Value::boolean(true)}),
       {}},
      {"e", Value::array(), {}},
      {"o", Value::object(), {}},
      {"n", Value::null(), {}},
      {"s", Value::object({{"k", Value::string("v"), {}}}), {}},
  });
  EXPECT_EQ(write_compact(v),
            "{\"a\":[1,-2,true],\"e\":[],\"o\":{},\"n\":null,\"s\":{\"k\":\"v\"}}");
  EXPECT_EQ(write_pretty(v),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    -2,\n"
            "    true\n"
            "  ],\n"
            "  \"e\": [],\n"
            "  \"o\": {},\n"
            "  \"n\": null,\n"
            "  \"s\": {\n"
            "    \"k\": \"v\"\n"
            "  }\n"
            "}");
}

TEST(JsonDescribe, NamesTheValueFoundAsTheReferenceDoes) {
  struct Case {
    const char* json;
    const char* text;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-1", "integer `-1`"},
      {"1.5", "floating point `1.5`"},
      {"1.0", "floating point `1`"},
      {"1e2", "floating point `100`"},
      {"-0.0", "floating point `-0`"},
      {"1e-7", "floating point `0.0000001`"},
      {"18446744073709551616", "floating point `18446744073709552000`"},
      {"[]", "sequence"},
      {"{}", "map"},
      {"\"x\"", "string \"x\""},
      {"\"\\\"\\\\\\n\\t\\r\\u0000\\u0001\"", "string \"\\\"\\\\\\n\\t\\r\\0\\u{1}\""},
      {"\"a\\u0301b\\u00ad\\u0085\\u200b\"", "string \"a\\u{301}b\\u{ad}\\u{85}\\u{200b}\""},
      {"\"\xe6\x96\x87\xf0\x9f\x93\x81\"", "string \"\xe6\x96\x87\xf0\x9f\x93\x81\""},
  };
  for (const auto& c : cases) {
    auto v = parse(c.json);
    ASSERT_TRUE(v.ok()) << c.json;
    EXPECT_EQ(describe(*v), c.text) << c.json;
  }
}

}  // namespace
}  // namespace harbix::json
