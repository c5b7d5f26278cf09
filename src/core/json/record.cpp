/*
 * Builds the error texts and the per-type readers that turn a JSON text or a parsed Value into a
 * command argument. Each reader type has two paths: text reads straight from a TextReader cursor
 * and reports failure through the reader, while value checks an already parsed Value and writes
 * its message into `error`. Both paths use the same expected texts ("a string", "f64",
 * "usize"...). Unit enumerations accept either a bare variant name or a one-member object whose
 * value is null.
 */
#include "core/json/record.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace harbix::json {

// Example: found integer 5 and expected "a string" give "invalid type: integer `5`, expected a
// string".
std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// stable_sort keeps equal keys in text order, so replacing kept.back() on each repeat leaves the
// latest: for members a, b, a the result is the second a, then b.
std::vector<const Member*> members_in_key_order(const Object& object) {
  std::vector<const Member*> order;
  order.reserve(object.size());
  for (const Member& m : object) order.push_back(&m);
  std::stable_sort(order.begin(), order.end(),
                   [](const Member* a, const Member* b) { return a->key < b->key; });
  std::vector<const Member*> kept;
  kept.reserve(order.size());
  for (const Member* m : order) {
    if (!kept.empty() && kept.back()->key == m->key) {
      kept.back() = m;
    } else {
      kept.push_back(m);
    }
  }
  return kept;
}

// At the end of the text the failure is recorded in the reader and kEof is still answered, which
// every caller checks before going on.
int begin_value(TextReader& r) {
  int c = r.parse_whitespace();
  if (c == TextReader::kEof) r.fail_peek(SyntaxCode::EofWhileParsingValue);
  return c;
}

float narrow_to_f32(double d) {
  constexpr float kMax = std::numeric_limits<float>::max();
  // Halfway between the largest float and 2^128 and beyond rounds to infinity; between the
  // largest float and that point it rounds down. A plain cast out of range would be undefined.
  constexpr double kRoundsToInfinity = 3.4028235677973366e38;
  if (std::fabs(d) >= kRoundsToInfinity) {
    return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  if (std::fabs(d) > static_cast<double>(kMax)) return d > 0 ? kMax : -kMax;
  // A NaN fails both comparisons above and reaches this cast.
  return static_cast<float>(d);
}

// ---- scalars -----------------------------------------------------------------------------------------

namespace {

// Reads a number at the cursor (after begin_value gave its first byte).
bool read_number(TextReader& r, int c, ParsedNumber& n, std::string_view expected) {
  // The '-' is consumed here; parse_number gets false after it and true for a leading digit.
  if (c == '-') {
    r.eat();
    return r.parse_number(false, n);
  }
  if (c >= '0' && c <= '9') return r.parse_number(true, n);
  // Any other first byte is a type error naming what stands there.
  return r.peek_invalid_type(expected);
}

// The number readers' shared tail: on failure it calls fix_position, as the string, boolean and
// variant readers do inline.
bool finish(TextReader& r, bool ok) {
  if (!ok) r.fix_position();
  return ok;
}

}  // namespace

bool Kind<std::string>::text(TextReader& r, std::string& out) {
  int c = begin_value(r);
  if (c == TextReader::kEof) return false;
  bool ok;
  // The opening quote is eaten before parse_str reads the body.
  if (c == '"') {
    r.eat();
    ok = r.parse_str(out);
  } else {
    ok = r.peek_invalid_type("a string");
  }
  if (!ok) r.fix_position();
  return ok;
}

bool Kind<std::string>::value(const Value& v, std::string& out, std::string& error) {
  if (!v.is_string()) return (error = invalid_type(v, "a string")), false;
  out = v.as_string();
  return true;
}

bool Kind<bool>::text(TextReader& r, bool& out) {
  int c = begin_value(r);
  if (c == TextReader::kEof) return false;
  bool ok;
  if (c == 't') {
    r.eat();
    // Only the rest of the keyword is matched, the first letter being eaten; out is set even when
    // the match fails.
    ok = r.parse_ident("rue");
    out = true;
  } else if (c == 'f') {
    r.eat();
    ok = r.parse_ident("alse");
    out = false;
  } else {
    ok = r.peek_invalid_type("a boolean");
  }
  if (!ok) r.fix_position();
  return ok;
}

bool Kind<bool>::value(const Value& v, bool& out, std::string& error) {
  if (!v.is_bool()) return (error = invalid_type(v, "a boolean")), false;
  out = v.as_bool();
  return true;
}

bool Kind<double>::text(TextReader& r, double& out) {
  int c = begin_value(r);
  if (c == TextReader::kEof) return false;
  ParsedNumber n;
  bool ok = read_number(r, c, n, "f64");
  if (ok) out = n.as_double();
  return finish(r, ok);
}

bool Kind<double>::value(const Value& v, double& out, std::string& error) {
  if (!v.is_number()) return (error = invalid_type(v, "f64")), false;
  out = v.as_double();
  return true;
}

bool Kind<float>::text(TextReader& r, float& out) {
  int c = begin_value(r);
  if (c == TextReader::kEof) return false;
  ParsedNumber n;
  bool ok = read_number(r, c, n, "f32");
  if (ok) out = narrow_to_f32(n.as_double());
  return finish(r, ok);
}

bool Kind<float>::value(const Value& v, float& out, std::string& error) {
  if (!v.is_number()) return (error = invalid_type(v, "f32")), false;
  // A Float32 value is taken as stored; any other number is narrowed from its double, so 1e39
  // gives infinity rather than failing.
  out = v.kind() == Value::Kind::Float32 ? v.as_float32() : narrow_to_f32(v.as_double());
  return true;
}

namespace {
std::string not_a_finite_f32(double d) {
  return "invalid value: " + describe(Value::number(d)) + ", expected f32";
}
}  // namespace

bool FiniteF32::text(TextReader& r, float& out) {
  int c = begin_value(r);
  if (c == TextReader::kEof) return false;
  ParsedNumber n;
  bool ok = read_number(r, c, n, "f32");
  if (ok) {
    out = narrow_to_f32(n.as_double());
    // Only an infinity from narrowing is refused, and the message describes the double that was
    // read.
    if (std::isinf(out)) ok = r.fail_message(not_a_finite_f32(n.as_double()));
  }
  return finish(r, ok);
}

bool FiniteF32::value(const Value& v, float& out, std::string& error) {
  if (!Kind<float>::value(v, out, error)) return false;
  // Kind<float>::value has already narrowed and accepted the number; infinity becomes a failure
  // here.
  if (std::isinf(out)) return (error = not_a_finite_f32(v.as_double())), false;
  return true;
}

bool Count::text(TextReader& r, std::uint64_t& out) {
  int c = begin_value(r);
  if (c == TextReader::kEof) return false;
  ParsedNumber n;
  bool ok = read_number(r, c, n, "usize");
  if (ok) {
    // Only U64 is accepted: a negative whole number is an invalid value, any F64 an invalid type,
    // so -1 gives "invalid value: ..., expected usize".
    switch (n.kind) {
      case ParsedNumber::Kind::U64: out = n.u; break;
      case ParsedNumber::Kind::I64:
        ok = r.fail_message("invalid value: " + n.describe() + ", expected usize");
        break;
      case ParsedNumber::Kind::F64:
        ok = r.fail_message("invalid type: " + n.describe() + ", expected usize");
        break;
    }
  }
  return finish(r, ok);
}

bool Count::value(const Value& v, std::uint64_t& out, std::string& error) {
  switch (v.kind()) {
    // Mirrors the text path: negatives are invalid values, and every other kind, doubles included,
    // is an invalid type.
    case Value::Kind::Unsigned: out = v.as_unsigned(); return true;
    case Value::Kind::Negative:
      error = "invalid value: " + describe(v) + ", expected usize";
      return false;
    default: error = invalid_type(v, "usize"); return false;
  }
}

// ---- enumerations ----------------------------------------------------------------------------------

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  // One name gives "expected `a`", two "`a` or `b`", three or more "one of `a`, `b`, `c`"; an
  // empty list ends in "one of ".
  std::string out = "unknown variant `" + std::string(name) + "`, expected ";
  if (names.size() == 1) return out + "`" + std::string(names[0]) + "`";
  if (names.size() == 2)
    return out + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

namespace {

// Linear search where the first match wins, so a repeated name never selects its later index.
bool lookup(std::string_view name, std::span<const std::string_view> names, std::size_t& out) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      out = i;
      return true;
    }
  }
  return false;
}

// The name of the variant, read as an identifier: a string or a fault naming what stands there.
bool read_variant_name(TextReader& r, std::span<const std::string_view> names, std::size_t& out) {
  int c = begin_value(r);
  if (c == TextReader::kEof) return false;
  bool ok;
  if (c == '"') {
    r.eat();
    std::string name;
    ok = r.parse_str(name);
    // A name not in the list fails with the unknown-variant text, e.g. "unknown variant `x`,
    // expected `a` or `b`".
    if (ok && !lookup(name, names, out)) ok = r.fail_message(unknown_variant(name, names));
  } else {
    ok = r.peek_invalid_type("variant identifier");
  }
  if (!ok) r.fix_position();
  return ok;
}

bool read_unit(TextReader& r) {
  int c = begin_value(r);
  if (c == TextReader::kEof) return false;
  bool ok;
  if (c == 'n') {
    r.eat();
    ok = r.parse_ident("ull");
  } else {
    ok = r.peek_invalid_type("unit");
  }
  if (!ok) r.fix_position();
  return ok;
}

}  // namespace

// Accepts "name" or {"name": null}; the object form counts one nesting level through enter and
// leave, and a second member, or any other byte before '}', is ExpectedSomeValue.
bool read_unit_enum_text(TextReader& r, std::span<const std::string_view> names, std::size_t& out) {
  int c = r.parse_whitespace();
  if (c == '"') return read_variant_name(r, names, out);
  if (c == '{') {
    if (!r.enter()) return false;
    r.eat();
    if (!read_variant_name(r, names, out) || !r.parse_object_colon() || !read_unit(r)) return false;
    r.leave();
    c = r.parse_whitespace();
    if (c == '}') {
      r.eat();
      return true;
    }
    return r.fail(c == TextReader::kEof ? SyntaxCode::EofWhileParsingObject
                                        : SyntaxCode::ExpectedSomeValue);
  }
  // Any other first byte, a bare identifier included, is ExpectedSomeValue, or
  // EofWhileParsingValue at the end of the text.
  return r.fail_peek(c == TextReader::kEof ? SyntaxCode::EofWhileParsingValue
                                           : SyntaxCode::ExpectedSomeValue);
}

bool read_unit_enum_value(const Value& v, std::span<const std::string_view> names, std::size_t& out,
                          std::string& error) {
  if (v.is_string()) {
    if (lookup(v.as_string(), names, out)) return true;
    error = unknown_variant(v.as_string(), names);
    return false;
  }
  if (v.is_object()) {
    // Duplicates merge before the count, so {"a":null,"a":null} passes as a single key.
    auto members = members_in_key_order(v.as_object());
    if (members.size() != 1) {
      error = "invalid value: map, expected map with a single key";
      return false;
    }
    if (!lookup(members[0]->key, names, out)) {
      error = unknown_variant(members[0]->key, names);
      return false;
    }
    // The variant's value must be null: {"a": 1} gives "invalid type: integer `1`, expected unit".
    if (!members[0]->value.is_null()) {
      error = invalid_type(members[0]->value, "unit");
      return false;
    }
    return true;
  }
  // Neither form: e.g. the number 5 gives "invalid type: integer `5`, expected string or map".
  error = invalid_type(v, "string or map");
  return false;
}

}  // namespace harbix::json
