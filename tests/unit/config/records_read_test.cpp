// Reading the shared records from both sources. Every expected outcome below was made with the
// reference reader: "OK" and the record written back compact, "ERR" and the failure text, or,
// for a value that is no JSON at all, "BADINPUT" and the parser's text. Defaults of the support
// contacts are this build's own.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <string_view>

#include "config/records.h"
#include "core/json/json.h"

namespace harbix::config {
namespace {

// Checks that each shared config record (zones, zone lists, watch tasks, themes, the app config
// and general settings) reads the same way from raw JSON text and from an already parsed
// json::Value, by turning every read into one comparable string. Each Case holds one input and two
// expected strings. check_both feeds the input to the text reader directly and, through
// value_outcome, to json::parse and then the value reader. outcome flattens either Result into
// "ERR" plus the error, or "OK" plus the record written back through to_json and
// json::write_compact. Because the comparison is by string, any change to field order, defaults or
// number formatting in to_json fails every OK case that touches it.
struct Case {
  // Used unchanged by both paths. It may be malformed JSON, in which case the value path stops at
  // json::parse and the text path fails wherever its reader first gives up.
  std::string_view input;
  std::string_view text;   // outcome read from JSON text
  std::string_view value;  // outcome read from the parsed value
};

// Turns a Result into one line: on failure "ERR " plus the error text, on success "OK " plus the
// record serialised again. Writing the record back, rather than comparing fields, puts every
// default the reader filled in into the expectation; a Zone read without classify_strategy, for
// example, comes back ending in "classify_strategy":"flat".
template <class T>
std::string outcome(const Result<T>& r) {
  // Checked first so that *r below is only reached for a successful Result.
  if (!r) return "ERR " + r.error();
  // Numbers come back in to_json's own types, so an integer given for a float field is written
  // back as 1.0, and [800,600] as [800.0,600.0]; expected strings must use that form.
  return "OK " + json::write_compact(to_json(*r));
}

// Reads straight from the text. Errors on this path carry the reader's position as "at line L
// column C", which the value path never has, so the two expectations for one failing input often
// differ by that suffix alone.
template <class T>
std::string text_outcome(Result<T> (*read)(std::string_view), std::string_view input) {
  return outcome(read(input));
}

// Parses first and calls read only if parsing succeeds. Malformed input therefore never reaches
// the reader, and its expectation is "BADINPUT " plus the parser's message. This holds even when
// the text reader fails earlier in the same input on a type error, as with {"id":5,... tru}, which
// fails at column 7 as text but at column 35 here.
template <class T>
std::string value_outcome(Result<T> (*read)(const json::Value&), std::string_view input) {
  auto v = json::parse(input);
  if (!v) return "BADINPUT " + v.error();
  return outcome(read(*v));
}

// Runs every case through both readers with EXPECT_EQ, so one wrong case does not stop the rest
// from being checked. T is deduced from both function pointers, so the two readers passed must
// return the same Result type and take exactly these parameter types.
template <class T>
void check_both(const Case* begin, const Case* end, Result<T> (*text)(std::string_view),
                Result<T> (*value)(const json::Value&)) {
  for (const Case* c = begin; c != end; ++c) {
    // The streamed note names the path, so a failure report shows which of the two readers
    // disagreed and on which input.
    EXPECT_EQ(text_outcome(text, c->input), c->text) << "text source: " << c->input;
    EXPECT_EQ(value_outcome(value, c->input), c->value) << "parsed value: " << c->input;
  }
}

// Covers a Zone's defaults, its two accepted shapes and how each path reports bad input. An absent
// classify_strategy becomes "flat". It may also be given as a one-key map whose value is null, so
// {"date_month":null} reads as "date_month", while {} or two keys are refused and {"date_month":1}
// fails as not a unit. Variant names match exactly, so "Flat" is refused. Keys the record does not
// know are skipped however deeply nested. Quotes, newlines and backslashes in strings come back
// escaped just as they went in.
TEST(ZoneReading, BothSourcesAsTheReference) {
  // A repeated key splits the paths: the text reader refuses it, while the parsed object keeps the
  // last value, so "name":"again" wins, and with {"id":"z","id":"y"} reading goes on to the
  // missing name. The positional form lists fields in record order and takes seven or eight
  // elements, the eighth being classify_strategy. Six is too short, and nine is refused by both
  // paths with different messages. With several bad fields, the text reader stops at the first one
  // in the input, while the value reader may name another.
  const Case cases[] = {
      // clang-format off
      {"{\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":\"date_month\"}",
       "OK {\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":\"date_month\"}",
       "OK {\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":\"date_month\"}"},
      {"{\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true}",
       "OK {\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":\"flat\"}",
       "OK {\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":\"flat\"}"},
      {"{\"id\":\"zone-1\",\"name\":\"文件夹 1\",\"target_path\":\"\",\"color\":\"blue\",\"icon\":\"📁\",\"conflict_strategy\":\"later\",\"enabled\":false}",
       "OK {\"id\":\"zone-1\",\"name\":\"文件夹 1\",\"target_path\":\"\",\"color\":\"blue\",\"icon\":\"📁\",\"conflict_strategy\":\"later\",\"enabled\":false,\"classify_strategy\":\"flat\"}",
       "OK {\"id\":\"zone-1\",\"name\":\"文件夹 1\",\"target_path\":\"\",\"color\":\"blue\",\"icon\":\"📁\",\"conflict_strategy\":\"later\",\"enabled\":false,\"classify_strategy\":\"flat\"}"},
      {"{\"id\":\"q\",\"name\":\"a\\\"b\\nc\\\\\",\"target_path\":\"C:\\\\x\",\"color\":\"\",\"icon\":\"\",\"conflict_strategy\":\"\",\"enabled\":true}",
       "OK {\"id\":\"q\",\"name\":\"a\\\"b\\nc\\\\\",\"target_path\":\"C:\\\\x\",\"color\":\"\",\"icon\":\"\",\"conflict_strategy\":\"\",\"enabled\":true,\"classify_strategy\":\"flat\"}",
       "OK {\"id\":\"q\",\"name\":\"a\\\"b\\nc\\\\\",\"target_path\":\"C:\\\\x\",\"color\":\"\",\"icon\":\"\",\"conflict_strategy\":\"\",\"enabled\":true,\"classify_strategy\":\"flat\"}"},
      {"{\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":null}",
       "ERR expected value at line 1 column 131",
       "ERR invalid type: null, expected string or map"},
      {"{\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":{\"date_month\":null}}",
       "OK {\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":\"date_month\"}",
       "OK {\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":\"date_month\"}"},
      {"{\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":{\"date_month\":1}}",
       "ERR invalid type: integer `1`, expected unit at line 1 column 145",
       "ERR invalid type: integer `1`, expected unit"},
      {"{\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":{}}",
       "ERR expected value at line 1 column 132",
       "ERR invalid value: map, expected map with a single key"},
      {"{\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":{\"flat\":null,\"date_full\":null}}",
       "ERR expected value at line 1 column 142",
       "ERR invalid value: map, expected map with a single key"},
      {"{\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":\"Flat\"}",
       "ERR unknown variant `Flat`, expected one of `flat`, `date_full`, `date_month`, `category_only`, `date_category` at line 1 column 136",
       "ERR unknown variant `Flat`, expected one of `flat`, `date_full`, `date_month`, `category_only`, `date_category`"},
      {"{\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":5}",
       "ERR expected value at line 1 column 131",
       "ERR invalid type: integer `5`, expected string or map"},
      {"{\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"extra\":{\"deep\":[1,2,{\"x\":null}]}}",
       "OK {\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":\"flat\"}",
       "OK {\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":\"flat\"}"},
      {"{\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"name\":\"again\"}",
       "ERR duplicate field `name` at line 1 column 116",
       "OK {\"id\":\"z\",\"name\":\"again\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":\"flat\"}"},
      {"{\"id\":\"z\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\"}",
       "ERR missing field `name` at line 1 column 84",
       "ERR missing field `name`"},
      {"{\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":1}",
       "ERR invalid type: integer `1`, expected a boolean at line 1 column 106",
       "ERR invalid type: integer `1`, expected a boolean"},
      {"[\"z\",\"n\",\"/t\",\"blue\",\"i\",\"rename\",true]",
       "OK {\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":\"flat\"}",
       "OK {\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":\"flat\"}"},
      {"[\"z\",\"n\",\"/t\",\"blue\",\"i\",\"rename\",true,\"date_full\"]",
       "OK {\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":\"date_full\"}",
       "OK {\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":\"date_full\"}"},
      {"[\"z\",\"n\",\"/t\",\"blue\",\"i\",\"rename\"]",
       "ERR invalid length 6, expected struct Zone with 8 elements at line 1 column 34",
       "ERR invalid length 6, expected struct Zone with 8 elements"},
      {"[\"z\",\"n\",\"/t\",\"blue\",\"i\",\"rename\",true,\"flat\",1]",
       "ERR trailing characters at line 1 column 47",
       "ERR invalid length 9, expected fewer elements in array"},
      {"[]",
       "ERR invalid length 0, expected struct Zone with 8 elements at line 1 column 2",
       "ERR invalid length 0, expected struct Zone with 8 elements"},
      {"\"zone\"",
       "ERR invalid type: string \"zone\", expected struct Zone at line 1 column 6",
       "ERR invalid type: string \"zone\", expected struct Zone"},
      {"null",
       "ERR invalid type: null, expected struct Zone at line 1 column 4",
       "ERR invalid type: null, expected struct Zone"},
      {"5",
       "ERR invalid type: integer `5`, expected struct Zone at line 1 column 1",
       "ERR invalid type: integer `5`, expected struct Zone"},
      {"{\"name\":1,\"enabled\":\"x\",\"id\":\"z\"}",
       "ERR invalid type: integer `1`, expected a string at line 1 column 9",
       "ERR invalid type: string \"x\", expected a boolean"},
      {"{\"id\":5,\"name\":\"n\", \"enabled\": tru}",
       "ERR invalid type: integer `5`, expected a string at line 1 column 7",
       "BADINPUT expected ident at line 1 column 35"},
      {"{\"id\":\"z\",\"id\":\"y\"}",
       "ERR duplicate field `id` at line 1 column 14",
       "ERR missing field `name`"},
      {"{\"id\":\"z\",\"name\":\"a\",\"name\":\"b\",\"enabled\":1}",
       "ERR duplicate field `name` at line 1 column 27",
       "ERR invalid type: integer `1`, expected a boolean"},
      {"{\"zzz\":\"\\ud800\",\"id\":5}",
       "ERR invalid type: integer `5`, expected a string at line 1 column 22",
       "BADINPUT unexpected end of hex escape at line 1 column 15"},
      {"{\"x\":[1,}, \"id\":5}",
       "ERR expected value at line 1 column 9",
       "BADINPUT expected value at line 1 column 9"},
      {"{\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true}  x",
       "ERR trailing characters at line 1 column 113",
       "BADINPUT trailing characters at line 1 column 113"},
      {"{\n  \"id\": \"z\",\n  \"name\": \"n\",\n  \"enabled\": \"yes\"\n}",
       "ERR invalid type: string \"yes\", expected a boolean at line 4 column 18",
       "ERR invalid type: string \"yes\", expected a boolean"},
      // clang-format on
  };
  // Nothing requires the two readers to agree: each case states both outcomes separately, and only
  // those strings are compared.
  check_both(std::begin(cases), std::end(cases), read_zone_text, read_zone);
}

// A list read stops at its first failing element and reports that element's own error, with no
// index in the message. For example, [valid zone,5] fails on the 5 at column 113 as text. An empty
// list reads as OK [], and an object where the list should be is refused as not a sequence.
TEST(ZoneReading, ListsFailAtTheirFirstBadElement) {
  // The last case shows that a zone given positionally inside a list reads as a full zone, with
  // classify_strategy "flat" filled in; the space after the opening bracket is skipped.
  const Case cases[] = {
      // clang-format off
      {"[]",
       "OK []",
       "OK []"},
      {"[1]",
       "ERR invalid type: integer `1`, expected struct Zone at line 1 column 2",
       "ERR invalid type: integer `1`, expected struct Zone"},
      {"[{\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true},5]",
       "ERR invalid type: integer `5`, expected struct Zone at line 1 column 113",
       "ERR invalid type: integer `5`, expected struct Zone"},
      {"{}",
       "ERR invalid type: map, expected a sequence at line 1 column 0",
       "ERR invalid type: map, expected a sequence"},
      {"[[ \"z\",\"n\",\"/t\",\"blue\",\"i\",\"rename\",true]]",
       "OK [{\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":\"flat\"}]",
       "OK [{\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true,\"classify_strategy\":\"flat\"}]"},
      // clang-format on
  };
  check_both(std::begin(cases), std::end(cases), read_zones_text, read_zones);
}

// keep_original defaults to false and classify_strategy to "date_full", not the "flat" a Zone
// gets. The positional form therefore needs only the four leading fields, and three elements are
// refused against six. A default applies only when the key is absent, so an explicit null for
// keep_original is refused as not a boolean.
TEST(WatchTaskReading, BothSourcesAsTheReference) {
  // The last case holds two bad fields. The text reader fails on keep_original, met first in the
  // input, while the value reader reports the unknown classify_strategy variant instead.
  const Case cases[] = {
      // clang-format off
      {"{\"id\":\"w\",\"watch_path\":\"/in\",\"target_root\":\"/out\",\"enabled\":true,\"keep_original\":true,\"classify_strategy\":\"category_only\"}",
       "OK {\"id\":\"w\",\"watch_path\":\"/in\",\"target_root\":\"/out\",\"enabled\":true,\"keep_original\":true,\"classify_strategy\":\"category_only\"}",
       "OK {\"id\":\"w\",\"watch_path\":\"/in\",\"target_root\":\"/out\",\"enabled\":true,\"keep_original\":true,\"classify_strategy\":\"category_only\"}"},
      {"{\"id\":\"w\",\"watch_path\":\"/in\",\"target_root\":\"/out\",\"enabled\":false}",
       "OK {\"id\":\"w\",\"watch_path\":\"/in\",\"target_root\":\"/out\",\"enabled\":false,\"keep_original\":false,\"classify_strategy\":\"date_full\"}",
       "OK {\"id\":\"w\",\"watch_path\":\"/in\",\"target_root\":\"/out\",\"enabled\":false,\"keep_original\":false,\"classify_strategy\":\"date_full\"}"},
      {"[\"w\",\"/in\",\"/out\",true]",
       "OK {\"id\":\"w\",\"watch_path\":\"/in\",\"target_root\":\"/out\",\"enabled\":true,\"keep_original\":false,\"classify_strategy\":\"date_full\"}",
       "OK {\"id\":\"w\",\"watch_path\":\"/in\",\"target_root\":\"/out\",\"enabled\":true,\"keep_original\":false,\"classify_strategy\":\"date_full\"}"},
      {"[\"w\",\"/in\",\"/out\",true,true]",
       "OK {\"id\":\"w\",\"watch_path\":\"/in\",\"target_root\":\"/out\",\"enabled\":true,\"keep_original\":true,\"classify_strategy\":\"date_full\"}",
       "OK {\"id\":\"w\",\"watch_path\":\"/in\",\"target_root\":\"/out\",\"enabled\":true,\"keep_original\":true,\"classify_strategy\":\"date_full\"}"},
      {"[\"w\",\"/in\",\"/out\"]",
       "ERR invalid length 3, expected struct WatchTask with 6 elements at line 1 column 18",
       "ERR invalid length 3, expected struct WatchTask with 6 elements"},
      {"{\"id\":\"w\",\"watch_path\":\"/in\",\"target_root\":\"/out\",\"enabled\":true,\"classify_strategy\":{\"date_category\":null}}",
       "OK {\"id\":\"w\",\"watch_path\":\"/in\",\"target_root\":\"/out\",\"enabled\":true,\"keep_original\":false,\"classify_strategy\":\"date_category\"}",
       "OK {\"id\":\"w\",\"watch_path\":\"/in\",\"target_root\":\"/out\",\"enabled\":true,\"keep_original\":false,\"classify_strategy\":\"date_category\"}"},
      {"{\"id\":\"w\",\"watch_path\":\"/in\",\"target_root\":\"/out\",\"enabled\":true,\"keep_original\":null}",
       "ERR invalid type: null, expected a boolean at line 1 column 85",
       "ERR invalid type: null, expected a boolean"},
      {"{\"id\":\"w\",\"watch_path\":\"/in\",\"enabled\":true}",
       "ERR missing field `target_root` at line 1 column 44",
       "ERR missing field `target_root`"},
      {"{\"keep_original\":\"no\",\"classify_strategy\":\"nope\",\"id\":\"w\"}",
       "ERR invalid type: string \"no\", expected a boolean at line 1 column 21",
       "ERR unknown variant `nope`, expected one of `flat`, `date_full`, `date_month`, `category_only`, `date_category`"},
      // clang-format on
  };
  check_both(std::begin(cases), std::end(cases), read_watch_task_text, read_watch_task);
}

// An absent builtin reads as false, while a missing tint or id is refused. Colour strings are not
// checked, so an empty accent or "not a colour" reads back unchanged. In the positional form
// builtin sits third: seven elements read fully, shorter arrays are refused, and an eighth element
// is refused by both paths with different messages.
TEST(ThemeReading, BothSourcesAsTheReference) {
  const Case cases[] = {
      // clang-format off
      {"{\"id\":\"preset-violet\",\"name\":\"帕热紫\",\"builtin\":true,\"accent\":\"rgba(192,132,252,0.90)\",\"glow\":\"g\",\"tint\":\"t\",\"text\":\"x\"}",
       "OK {\"id\":\"preset-violet\",\"name\":\"帕热紫\",\"builtin\":true,\"accent\":\"rgba(192,132,252,0.90)\",\"glow\":\"g\",\"tint\":\"t\",\"text\":\"x\"}",
       "OK {\"id\":\"preset-violet\",\"name\":\"帕热紫\",\"builtin\":true,\"accent\":\"rgba(192,132,252,0.90)\",\"glow\":\"g\",\"tint\":\"t\",\"text\":\"x\"}"},
      {"{\"id\":\"c1\",\"name\":\"Mine\",\"accent\":\"\",\"glow\":\"not a colour\",\"tint\":\"t\",\"text\":\"x\"}",
       "OK {\"id\":\"c1\",\"name\":\"Mine\",\"builtin\":false,\"accent\":\"\",\"glow\":\"not a colour\",\"tint\":\"t\",\"text\":\"x\"}",
       "OK {\"id\":\"c1\",\"name\":\"Mine\",\"builtin\":false,\"accent\":\"\",\"glow\":\"not a colour\",\"tint\":\"t\",\"text\":\"x\"}"},
      {"{\"id\":\"c1\",\"name\":\"Mine\",\"accent\":\"a\",\"glow\":\"g\"}",
       "ERR missing field `tint` at line 1 column 49",
       "ERR missing field `tint`"},
      {"{}",
       "ERR missing field `id` at line 1 column 2",
       "ERR missing field `id`"},
      {"{\"id\":\"c1\",\"name\":\"Mine\",\"builtin\":null,\"accent\":\"a\",\"glow\":\"g\",\"tint\":\"t\",\"text\":\"x\"}",
       "ERR invalid type: null, expected a boolean at line 1 column 39",
       "ERR invalid type: null, expected a boolean"},
      {"{\"id\":\"c1\",\"name\":\"Mine\",\"accent\":\"a\",\"glow\":3,\"tint\":\"t\",\"text\":\"x\"}",
       "ERR invalid type: integer `3`, expected a string at line 1 column 46",
       "ERR invalid type: integer `3`, expected a string"},
      {"[\"c1\",\"Mine\"]",
       "ERR invalid length 3, expected struct Theme with 7 elements at line 1 column 13",
       "ERR invalid length 3, expected struct Theme with 7 elements"},
      {"[]",
       "ERR invalid length 0, expected struct Theme with 7 elements at line 1 column 2",
       "ERR invalid length 0, expected struct Theme with 7 elements"},
      {"[\"c1\"]",
       "ERR invalid length 1, expected struct Theme with 7 elements at line 1 column 6",
       "ERR invalid length 1, expected struct Theme with 7 elements"},
      {"[\"c1\",\"Mine\",false,\"a\"]",
       "ERR invalid length 4, expected struct Theme with 7 elements at line 1 column 23",
       "ERR invalid length 4, expected struct Theme with 7 elements"},
      {"[\"c1\",\"Mine\",false,\"a\",\"g\",\"t\",\"x\"]",
       "OK {\"id\":\"c1\",\"name\":\"Mine\",\"builtin\":false,\"accent\":\"a\",\"glow\":\"g\",\"tint\":\"t\",\"text\":\"x\"}",
       "OK {\"id\":\"c1\",\"name\":\"Mine\",\"builtin\":false,\"accent\":\"a\",\"glow\":\"g\",\"tint\":\"t\",\"text\":\"x\"}"},
      {"[\"c1\",\"Mine\",false,\"a\",\"g\",\"t\",\"x\",1]",
       "ERR trailing characters at line 1 column 36",
       "ERR invalid length 8, expected fewer elements in array"},
      // clang-format on
  };
  check_both(std::begin(cases), std::end(cases), read_theme_text, read_theme);
}

// Wraps read_app_config_text in a plain non-template function of exactly
// Result<AppConfig>(std::string_view), the pointer type check_both's text parameter takes and
// deduces T from.
Result<AppConfig> app_config_text(std::string_view text) { return read_app_config_text(text); }

// The base input gives six fields; every other field is written back after them in a fixed order,
// filled with defaults such as theme_id "preset-cyan", kivel_idle_opacity 0.55 and
// main_window_size null. main_window_size takes null or a pair of numbers, and refuses one
// element, three elements or a string. A nested record that fails fails the whole config. Trailing
// whitespace is accepted, but "//" after the object is not. In the last case, opacity true is met
// before the unclosed array, so the text and value paths report different faults.
TEST(AppConfigReading, BothSourcesAsTheReference) {
  // clang-format off
  const Case cases[] = {
      {"{\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true}",
       "OK {\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"watch_tasks\":[],\"transparent_mode\":true,\"theme_id\":\"preset-cyan\",\"custom_themes\":[],\"main_window_size\":null,\"kivel_idle_opacity\":0.55,\"telemetry_enabled\":true,\"onboarding_completed\":false,\"help_qq\":\"800123456\",\"help_email\":\"support@harbix.app\",\"help_website\":\"https://harbix.app\"}",
       "OK {\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"watch_tasks\":[],\"transparent_mode\":true,\"theme_id\":\"preset-cyan\",\"custom_themes\":[],\"main_window_size\":null,\"kivel_idle_opacity\":0.55,\"telemetry_enabled\":true,\"onboarding_completed\":false,\"help_qq\":\"800123456\",\"help_email\":\"support@harbix.app\",\"help_website\":\"https://harbix.app\"}"},
      {"{\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true}",
       "ERR missing field `theme` at line 1 column 89",
       "ERR missing field `theme`"},
      {"{\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"theme_id\":null}",
       "ERR invalid type: null, expected a string at line 1 column 119",
       "ERR invalid type: null, expected a string"},
      {"{\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"main_window_size\":null}",
       "OK {\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"watch_tasks\":[],\"transparent_mode\":true,\"theme_id\":\"preset-cyan\",\"custom_themes\":[],\"main_window_size\":null,\"kivel_idle_opacity\":0.55,\"telemetry_enabled\":true,\"onboarding_completed\":false,\"help_qq\":\"800123456\",\"help_email\":\"support@harbix.app\",\"help_website\":\"https://harbix.app\"}",
       "OK {\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"watch_tasks\":[],\"transparent_mode\":true,\"theme_id\":\"preset-cyan\",\"custom_themes\":[],\"main_window_size\":null,\"kivel_idle_opacity\":0.55,\"telemetry_enabled\":true,\"onboarding_completed\":false,\"help_qq\":\"800123456\",\"help_email\":\"support@harbix.app\",\"help_website\":\"https://harbix.app\"}"},
      {"{\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"main_window_size\":[800,600]}",
       "OK {\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"watch_tasks\":[],\"transparent_mode\":true,\"theme_id\":\"preset-cyan\",\"custom_themes\":[],\"main_window_size\":[800.0,600.0],\"kivel_idle_opacity\":0.55,\"telemetry_enabled\":true,\"onboarding_completed\":false,\"help_qq\":\"800123456\",\"help_email\":\"support@harbix.app\",\"help_website\":\"https://harbix.app\"}",
       "OK {\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"watch_tasks\":[],\"transparent_mode\":true,\"theme_id\":\"preset-cyan\",\"custom_themes\":[],\"main_window_size\":[800.0,600.0],\"kivel_idle_opacity\":0.55,\"telemetry_enabled\":true,\"onboarding_completed\":false,\"help_qq\":\"800123456\",\"help_email\":\"support@harbix.app\",\"help_website\":\"https://harbix.app\"}"},
      {"{\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"main_window_size\":[800]}",
       "ERR invalid length 1, expected a tuple of size 2 at line 1 column 128",
       "ERR invalid length 1, expected a tuple of size 2"},
      {"{\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"main_window_size\":[1,2,3]}",
       "ERR trailing characters at line 1 column 129",
       "ERR invalid length 3, expected fewer elements in array"},
      {"{\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"main_window_size\":\"big\"}",
       "ERR invalid type: string \"big\", expected a tuple of size 2 at line 1 column 128",
       "ERR invalid type: string \"big\", expected a tuple of size 2"},
      {"{\"theme\":\"auto\",\"opacity\":1,\"auto_launch\":false,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"kivel_idle_opacity\":1}",
       "OK {\"theme\":\"auto\",\"opacity\":1.0,\"auto_launch\":false,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"watch_tasks\":[],\"transparent_mode\":true,\"theme_id\":\"preset-cyan\",\"custom_themes\":[],\"main_window_size\":null,\"kivel_idle_opacity\":1.0,\"telemetry_enabled\":true,\"onboarding_completed\":false,\"help_qq\":\"800123456\",\"help_email\":\"support@harbix.app\",\"help_website\":\"https://harbix.app\"}",
       "OK {\"theme\":\"auto\",\"opacity\":1.0,\"auto_launch\":false,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"watch_tasks\":[],\"transparent_mode\":true,\"theme_id\":\"preset-cyan\",\"custom_themes\":[],\"main_window_size\":null,\"kivel_idle_opacity\":1.0,\"telemetry_enabled\":true,\"onboarding_completed\":false,\"help_qq\":\"800123456\",\"help_email\":\"support@harbix.app\",\"help_website\":\"https://harbix.app\"}"},
      {"{\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"custom_themes\":[{\"id\":\"c\",\"accent\":\"a\",\"glow\":\"g\",\"tint\":\"t\",\"text\":\"x\"}]}",
       "ERR missing field `name` at line 1 column 177",
       "ERR missing field `name`"},
      {"{\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"zones\":[{\"id\":\"z\",\"name\":\"n\",\"target_path\":\"/t\",\"color\":\"blue\",\"icon\":\"i\",\"conflict_strategy\":\"rename\",\"enabled\":true},{\"id\":\"z\"}]}",
       "ERR duplicate field `zones` at line 1 column 111",
       "ERR missing field `name`"},
      {"{\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"legacy_key\":[1,2,3]}",
       "OK {\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"watch_tasks\":[],\"transparent_mode\":true,\"theme_id\":\"preset-cyan\",\"custom_themes\":[],\"main_window_size\":null,\"kivel_idle_opacity\":0.55,\"telemetry_enabled\":true,\"onboarding_completed\":false,\"help_qq\":\"800123456\",\"help_email\":\"support@harbix.app\",\"help_website\":\"https://harbix.app\"}",
       "OK {\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"watch_tasks\":[],\"transparent_mode\":true,\"theme_id\":\"preset-cyan\",\"custom_themes\":[],\"main_window_size\":null,\"kivel_idle_opacity\":0.55,\"telemetry_enabled\":true,\"onboarding_completed\":false,\"help_qq\":\"800123456\",\"help_email\":\"support@harbix.app\",\"help_website\":\"https://harbix.app\"}"},
      {"{\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"kivel_idle_opacity\":3.4028235e38}",
       "OK {\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"watch_tasks\":[],\"transparent_mode\":true,\"theme_id\":\"preset-cyan\",\"custom_themes\":[],\"main_window_size\":null,\"kivel_idle_opacity\":3.4028235e38,\"telemetry_enabled\":true,\"onboarding_completed\":false,\"help_qq\":\"800123456\",\"help_email\":\"support@harbix.app\",\"help_website\":\"https://harbix.app\"}",
       "OK {\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"watch_tasks\":[],\"transparent_mode\":true,\"theme_id\":\"preset-cyan\",\"custom_themes\":[],\"main_window_size\":null,\"kivel_idle_opacity\":3.4028235e38,\"telemetry_enabled\":true,\"onboarding_completed\":false,\"help_qq\":\"800123456\",\"help_email\":\"support@harbix.app\",\"help_website\":\"https://harbix.app\"}"},
      {"{\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"watch_tasks\":[[\"w\",\"/in\",\"/out\",true]],\"custom_themes\":[[\"c\",\"n\",true,\"a\",\"g\",\"t\",\"x\"]]}",
       "OK {\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"watch_tasks\":[{\"id\":\"w\",\"watch_path\":\"/in\",\"target_root\":\"/out\",\"enabled\":true,\"keep_original\":false,\"classify_strategy\":\"date_full\"}],\"transparent_mode\":true,\"theme_id\":\"preset-cyan\",\"custom_themes\":[{\"id\":\"c\",\"name\":\"n\",\"builtin\":true,\"accent\":\"a\",\"glow\":\"g\",\"tint\":\"t\",\"text\":\"x\"}],\"main_window_size\":null,\"kivel_idle_opacity\":0.55,\"telemetry_enabled\":true,\"onboarding_completed\":false,\"help_qq\":\"800123456\",\"help_email\":\"support@harbix.app\",\"help_website\":\"https://harbix.app\"}",
       "OK {\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"watch_tasks\":[{\"id\":\"w\",\"watch_path\":\"/in\",\"target_root\":\"/out\",\"enabled\":true,\"keep_original\":false,\"classify_strategy\":\"date_full\"}],\"transparent_mode\":true,\"theme_id\":\"preset-cyan\",\"custom_themes\":[{\"id\":\"c\",\"name\":\"n\",\"builtin\":true,\"accent\":\"a\",\"glow\":\"g\",\"tint\":\"t\",\"text\":\"x\"}],\"main_window_size\":null,\"kivel_idle_opacity\":0.55,\"telemetry_enabled\":true,\"onboarding_completed\":false,\"help_qq\":\"800123456\",\"help_email\":\"support@harbix.app\",\"help_website\":\"https://harbix.app\"}"},
      {"{\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true} \n\t\r ",
       "OK {\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"watch_tasks\":[],\"transparent_mode\":true,\"theme_id\":\"preset-cyan\",\"custom_themes\":[],\"main_window_size\":null,\"kivel_idle_opacity\":0.55,\"telemetry_enabled\":true,\"onboarding_completed\":false,\"help_qq\":\"800123456\",\"help_email\":\"support@harbix.app\",\"help_website\":\"https://harbix.app\"}",
       "OK {\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"watch_tasks\":[],\"transparent_mode\":true,\"theme_id\":\"preset-cyan\",\"custom_themes\":[],\"main_window_size\":null,\"kivel_idle_opacity\":0.55,\"telemetry_enabled\":true,\"onboarding_completed\":false,\"help_qq\":\"800123456\",\"help_email\":\"support@harbix.app\",\"help_website\":\"https://harbix.app\"}"},
      {"{\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true}\n//",
       "ERR trailing characters at line 2 column 1",
       "BADINPUT trailing characters at line 2 column 1"},
      {"{\n  \"theme\": \"auto\",\n  \"opacity\": true,\n  \"zones\": [\n}",
       "ERR invalid type: boolean `true`, expected f32 at line 3 column 17",
       "BADINPUT expected value at line 5 column 1"},
  };
  // clang-format on
  check_both(std::begin(cases), std::end(cases), app_config_text, read_app_config);
}

// Mended: a 32-bit float that narrows to infinity would be saved as null, which no later start
// can read, so it is refused where the reference would take it.
TEST(AppConfigReading, RefusesFloatsThatBecomeInfinite) {
  // The largest finite f32 is about 3.40282347e38, and values up to half a step above it, about
  // 3.40282357e38, still round down to it; that is why 3.4028235e38 is accepted above. 1e39 and
  // -3.4028236e38 lie past that point and would round to infinity, so both paths refuse them,
  // printing the value as a full integer.
  const Case cases[] = {
      // clang-format off
      {"{\"theme\":\"auto\",\"opacity\":1e39,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true}",
       "ERR invalid value: floating point `1000000000000000000000000000000000000000`, expected f32 at line 1 column 30",
       "ERR invalid value: floating point `1000000000000000000000000000000000000000`, expected f32"},
      {"{\"theme\":\"auto\",\"opacity\":0.9,\"auto_launch\":true,\"zones\":[],\"notify_on_success\":true,\"auto_update\":true,\"kivel_idle_opacity\":-3.4028236e38}",
       "ERR invalid value: floating point `-340282360000000000000000000000000000000`, expected f32 at line 1 column 138",
       "ERR invalid value: floating point `-340282360000000000000000000000000000000`, expected f32"},
      // clang-format on
  };
  check_both(std::begin(cases), std::end(cases), app_config_text, read_app_config);
}

// Holds one expectation per input, because this test only exercises the parsed-value reader and
// has no text outcome to compare.
struct ValueCase {
  std::string_view input;
  std::string_view value;
};

// GeneralSettings shares field names with AppConfig but not its defaults: an absent help_qq,
// help_email or help_website reads as an empty string here, while AppConfig fills in contact
// values. The three leading booleans are enough in either shape. [true,false,true] reads
// positionally with the rest defaulted, while two elements are refused against nine, and a missing
// notify_on_success is refused.
TEST(GeneralSettingsReading, FromParsedValuesAsTheReference) {
  // In the last case, the error names auto_update, given as an integer, rather than
  // telemetry_enabled, given as a string, even though telemetry_enabled comes first in the input.
  const ValueCase cases[] = {
      // clang-format off
      {"{\"notify_on_success\":true,\"auto_update\":false,\"auto_launch\":true}",
       "OK {\"notify_on_success\":true,\"auto_update\":false,\"auto_launch\":true,\"transparent_mode\":true,\"telemetry_enabled\":true,\"onboarding_completed\":false,\"help_qq\":\"\",\"help_email\":\"\",\"help_website\":\"\"}"},
      {"{\"notify_on_success\":false,\"auto_update\":false,\"auto_launch\":false,\"transparent_mode\":false,\"telemetry_enabled\":false,\"onboarding_completed\":true,\"help_qq\":\"1\",\"help_email\":\"e\",\"help_website\":\"w\"}",
       "OK {\"notify_on_success\":false,\"auto_update\":false,\"auto_launch\":false,\"transparent_mode\":false,\"telemetry_enabled\":false,\"onboarding_completed\":true,\"help_qq\":\"1\",\"help_email\":\"e\",\"help_website\":\"w\"}"},
      {"{\"auto_update\":true}",
       "ERR missing field `notify_on_success`"},
      {"{\"notify_on_success\":true,\"auto_update\":true,\"auto_launch\":true,\"help_qq\":null}",
       "ERR invalid type: null, expected a string"},
      {"[true,false,true]",
       "OK {\"notify_on_success\":true,\"auto_update\":false,\"auto_launch\":true,\"transparent_mode\":true,\"telemetry_enabled\":true,\"onboarding_completed\":false,\"help_qq\":\"\",\"help_email\":\"\",\"help_website\":\"\"}"},
      {"[true,false]",
       "ERR invalid length 2, expected struct GeneralSettings with 9 elements"},
      {"{\"telemetry_enabled\":\"x\",\"auto_update\":1}",
       "ERR invalid type: integer `1`, expected a boolean"},
      // clang-format on
  };
  // Loops directly instead of through check_both, since each case has a single expectation. The
  // input is streamed so that a failure shows which case it was.
  for (const auto& c : cases)
    EXPECT_EQ(value_outcome(read_general_settings, c.input), c.value) << c.input;
}

}  // namespace
}  // namespace harbix::config
