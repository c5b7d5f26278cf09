// Our own JSON: a value type that keeps object members in text order (duplicates included) with a
// line and column on every node, a strict RFC 8259 parser, the compact and pretty writers, and
// the placeholder texts that name a value in error messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace harbix::json {

// 1-based line and column of a node's first character in the parsed text; 0/0 for built values.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;  // in text order; duplicates kept

class Value {
 public:
  enum class Kind : std::uint8_t {
    Null,
    Bool,
    Unsigned,  // a whole number >= 0 that fits 64 bits
    Negative,  // a whole number < 0 that fits 64 bits
    Double,    // any other number, and every number with a fraction or exponent
    Float32,   // only in values we build: written in the shortest 32-bit form
    String,
    Array,
    Object,
  };

  Value() = default;  // null
  static Value null();
  static Value boolean(bool b);
  static Value unsigned_integer(std::uint64_t u);
  static Value integer(std::int64_t i);  // Unsigned when >= 0, else Negative
  static Value number(double d);
  static Value float32(float f);
  static Value string(std::string s);
  // No default arguments here: a defaulted container argument would need Member complete.
  static Value array();
  static Value array(Array a);
  static Value object();
  static Value object(Object o);

  Kind kind() const { return static_cast<Kind>(m_data.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const;  // Unsigned, Negative, Double or Float32
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const;
  std::uint64_t as_unsigned() const;
  std::int64_t as_negative() const;
  double as_double() const;  // any number kind, converted
  float as_float32() const;
  const std::string& as_string() const;
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // The value of the last member named `key` of an object; nullptr when absent or not an object.
  const Value* find(std::string_view key) const;

  Position position() const { return m_position; }
  void set_position(Position p) { m_position = p; }

  // Structural equality (kind and content; positions ignored).
  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, float, std::string, Array,
               Object>
      m_data;
  Position m_position;
};

struct Member {
  std::string key;
  Value value;
  Position key_position;
  friend bool operator==(const Member& a, const Member& b) {
    return a.key == b.key && a.value == b.value;
  }
};

// Defined here, where Member is complete: making a Value needs every alternative destructible.
inline Value Value::null() { return Value(); }

// Strict RFC 8259 parse of a whole text: no byte-order mark, no comments, only blanks after the
// value, nesting at most 128 deep, UTF-8 validated, surrogate pairs joined, a lone surrogate and
// a number beyond the 64-bit float range refused. The error text ends in " at line L column C".
Result<Value> parse(std::string_view text);

// The form a parsed value takes as command arguments: each object's members ordered by key
// bytes, the last of duplicate keys kept. Applied recursively.
Value to_argument_form(Value v);

// A message body text as command arguments: the strict parse, then the argument form. Unparsable
// text and numbers beyond the 64-bit float range answer the parser's text, so a message is
// refused before any command runs and no body ever sees an infinity.
Result<Value> parse_arguments(std::string_view text);

// Writers. Compact: no whitespace. Pretty: two blanks of indentation a level, ": " after keys,
// "[]" and "{}" for empty containers. Strings escape only '"', '\\' and controls (\b \t \n \f \r,
// else \u00xx); everything else, emoji included, stays raw UTF-8. Non-finite numbers: null.
std::string write_compact(const Value& v);
std::string write_pretty(const Value& v);
void append_string(std::string& out, std::string_view s);  // one JSON string literal

// Shortest text that reads back to the same value in its own width; whole values get ".0".
std::string format_f64(double d);
std::string format_f32(float f);

// The placeholder that names a value found: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);

}  // namespace harbix::json
