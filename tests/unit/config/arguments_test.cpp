// The readers of single command arguments, from parsed values, with the reference's texts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

#include "config/records.h"
#include "core/json/json.h"
#include "core/json/readers.h"

namespace harbix {
namespace {

// One row: the JSON text handed to a reader, and the line its outcome must print as.
struct ValueCase {
  std::string_view input;
  std::string_view value;
};

// These overloads turn each reader's result back into JSON so that every result prints through the
// same writer.
json::Value to_out(const std::string& s) { return json::Value::string(s); }
json::Value to_out(bool b) { return json::Value::boolean(b); }
json::Value to_out(double d) { return json::Value::number(d); }
// Kept as a float so that 0.55 prints as 0.55 and not as its widened double digits; an infinite
// float prints as null, as the 1e39 row shows.
json::Value to_out(float f) { return json::Value::float32(f); }
json::Value to_out(const std::vector<std::string>& list) {
  json::Array a;
  for (const auto& s : list) a.push_back(json::Value::string(s));
  return json::Value::array(std::move(a));
}
// An absent count prints as null, the same text as an explicit null input.
json::Value to_out(const std::optional<std::uint64_t>& n) {
  return n ? json::Value::unsigned_integer(*n) : json::Value::null();
}
// Strategy enums print by their variant name, so the map form {"date_month":null} prints the same
// as the string form.
template <class E>
json::Value to_out(const std::optional<E>& e) {
  return e ? json::Value::string(std::string(config::name_of(*e))) : json::Value::null();
}

// A failure prints as "ERR " plus the reader's own message; a success prints as "OK " plus compact
// JSON. For example, 300 read as f64 prints "OK 300.0", because a double keeps its ".0".
template <class T>
std::string outcome(const Result<T>& r) {
  if (!r) return "ERR " + r.error();
  return "OK " + json::write_compact(to_out(*r));
}

// Each reader is given the parsed value of the input, as the dispatcher hands it a member.
template <class F>
auto through(F read) {
  // The lambda holds its own copy of the reader. Input that fails to parse is marked BADINPUT, so
  // it cannot pass for a reader error; no row expects this.
  return [read](std::string_view input) {
    auto v = json::parse(input);
    if (!v) return "BADINPUT " + v.error();
    return outcome(read(*v));
  };
}

TEST(ArgumentReaders, ScalarsAsTheReference) {
  auto string_reader = through(json::read_string);
  auto f64_reader = through(json::read_f64);
  auto f32_reader = through(json::read_f32);
  auto bool_reader = through(json::read_bool);
  auto strings_reader = through(json::read_strings);
  // The count reader takes a pointer, where null stands for an absent key, so the parsed value is
  // passed by address.
  auto count_reader = through([](const json::Value& v) { return json::read_optional_count(&v); });
  {
    const ValueCase cases[] = {
        // clang-format off
      {"\"x\"",
       "OK \"x\""},
      {"5",
       "ERR invalid type: integer `5`, expected a string"},
        // clang-format on
    };
    for (const auto& c : cases) EXPECT_EQ(string_reader(c.input), c.value) << c.input;
  }
  {
    // Any JSON number is accepted as f64, but a boolean or a numeric string is refused rather than
    // converted.
    const ValueCase cases[] = {
        // clang-format off
      {"300",
       "OK 300.0"},
      {"true",
       "ERR invalid type: boolean `true`, expected f64"},
      {"\"1\"",
       "ERR invalid type: string \"1\", expected f64"},
      {"-2.5",
       "OK -2.5"},
        // clang-format on
    };
    for (const auto& c : cases) EXPECT_EQ(f64_reader(c.input), c.value) << c.input;
  }
  {
    // 1e39 is beyond the float range, so it narrows to infinity, which the writer prints as null.
    const ValueCase cases[] = {
        // clang-format off
      {"0.55",
       "OK 0.55"},
      {"1e39",
       "OK null"},
      {"[]",
       "ERR invalid type: sequence, expected f32"},
        // clang-format on
    };
    for (const auto& c : cases) EXPECT_EQ(f32_reader(c.input), c.value) << c.input;
  }
  {
    const ValueCase cases[] = {
        // clang-format off
      {"true",
       "OK true"},
      {"\"true\"",
       "ERR invalid type: string \"true\", expected a boolean"},
        // clang-format on
    };
    for (const auto& c : cases) EXPECT_EQ(bool_reader(c.input), c.value) << c.input;
  }
  {
    const ValueCase cases[] = {
        // clang-format off
      {"[\"a\",\"b\"]",
       "OK [\"a\",\"b\"]"},
      {"[\"a\",1]",
       "ERR invalid type: integer `1`, expected a string"},
      {"\"a\"",
       "ERR invalid type: string \"a\", expected a sequence"},
      {"[]",
       "OK []"},
        // clang-format on
    };
    for (const auto& c : cases) EXPECT_EQ(strings_reader(c.input), c.value) << c.input;
  }
  {
    // A count must be a non-negative integer that fits in 64 bits. A negative integer is the right
    // type but an out-of-range value ("invalid value"), while 1.5 is the wrong type altogether.
    const ValueCase cases[] = {
        // clang-format off
      {"null",
       "OK null"},
      {"7",
       "OK 7"},
      {"-1",
       "ERR invalid value: integer `-1`, expected usize"},
      {"1.5",
       "ERR invalid type: floating point `1.5`, expected usize"},
      {"18446744073709551615",
       "OK 18446744073709551615"},
      {"\"3\"",
       "ERR invalid type: string \"3\", expected usize"},
        // clang-format on
    };
    for (const auto& c : cases) EXPECT_EQ(count_reader(c.input), c.value) << c.input;
  }
}

TEST(ArgumentReaders, OptionalStrategiesAsTheReference) {
  auto classify_reader = through(
      [](const json::Value& v) { return config::read_optional_classify_strategy(&v); });
  auto conflict_reader = through(
      [](const json::Value& v) { return config::read_optional_conflict_strategy(&v); });
  {
    // A strategy is either a lowercase name or a map with exactly one key whose value is null.
    // Names are case-sensitive, a map with zero keys or two keys gets the same error, and a number
    // is neither form.
    const ValueCase cases[] = {
        // clang-format off
      {"null",
       "OK null"},
      {"\"date_full\"",
       "OK \"date_full\""},
      {"\"Flat\"",
       "ERR unknown variant `Flat`, expected one of `flat`, `date_full`, `date_month`, `category_only`, `date_category`"},
      {"{\"date_month\":null}",
       "OK \"date_month\""},
      {"{\"date_month\":1}",
       "ERR invalid type: integer `1`, expected unit"},
      {"{}",
       "ERR invalid value: map, expected map with a single key"},
      {"{\"flat\":null,\"date_full\":null}",
       "ERR invalid value: map, expected map with a single key"},
      {"5",
       "ERR invalid type: integer `5`, expected string or map"},
        // clang-format on
    };
    for (const auto& c : cases) EXPECT_EQ(classify_reader(c.input), c.value) << c.input;
  }
  {
    // Conflict strategies accept only the three listed names, plus null for none.
    const ValueCase cases[] = {
        // clang-format off
      {"\"later\"",
       "ERR unknown variant `later`, expected one of `rename`, `overwrite`, `skip`"},
      {"\"skip\"",
       "OK \"skip\""},
      {"null",
       "OK null"},
        // clang-format on
    };
    for (const auto& c : cases) EXPECT_EQ(conflict_reader(c.input), c.value) << c.input;
  }

  // An absent key is no value as well.
  EXPECT_FALSE(config::read_optional_classify_strategy(nullptr).value().has_value());
  // Passing nullptr stands for a missing key and yields an empty optional, not an error.
  EXPECT_FALSE(config::read_optional_conflict_strategy(nullptr).value().has_value());
  EXPECT_FALSE(json::read_optional_count(nullptr).value().has_value());
}

// Narrowing a double follows IEEE round-to-nearest, so only values at or beyond the halfway point
// above the largest float become infinity.
TEST(ArgumentReaders, NarrowingBeyondTheFloatRangeIsInfinity) {
  EXPECT_EQ(json::read_f32(json::Value::number(1e39)).value(), INFINITY);
  EXPECT_EQ(json::read_f32(json::Value::number(-1e300)).value(), -INFINITY);
  EXPECT_EQ(json::read_f32(json::Value::number(3.4028235e38)).value(), 3.4028235e38f);
  // Just above the largest float, below the halfway point: rounds down, stays finite.
  EXPECT_EQ(json::read_f32(json::Value::number(std::nextafter(3.4028235677973366e38, 0.0))).value(),
            3.4028235e38f);
  // This is exactly halfway between the largest float and 2^128. Ties go to the even neighbour,
  // which is 2^128, so the result is infinity.
  EXPECT_EQ(json::read_f32(json::Value::number(3.4028235677973366e38)).value(), INFINITY);
}

}  // namespace
}  // namespace harbix
