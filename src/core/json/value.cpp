/*
 * Builds Value trees, reads them back and parses JSON text into them through TextReader. Each
 * factory places one alternative in the variant m_data, and each accessor uses std::get, so asking
 * for the wrong kind throws std::bad_variant_access. parse_any branches on the first non-blank
 * byte and recurses for arrays and objects, while the reader tracks nesting depth and keeps only
 * the first fault. parse then requires that only blanks follow the value. to_argument_form sorts
 * object members by key and keeps the last of equal keys at every level, and parse_arguments
 * applies it to freshly parsed text.
 */
#include <algorithm>

#include "core/json/json.h"
#include "core/json/text_reader.h"

namespace harbix::json {

Value Value::boolean(bool b) {
  Value v;
  v.m_data.emplace<bool>(b);
  return v;
}

Value Value::unsigned_integer(std::uint64_t u) {
  Value v;
  v.m_data.emplace<std::uint64_t>(u);
  return v;
}

Value Value::integer(std::int64_t i) {
  // Non-negative values are stored as unsigned, so integer(5) and unsigned_integer(5) hold the
  // same alternative and compare equal under operator==.
  if (i >= 0) return unsigned_integer(static_cast<std::uint64_t>(i));
  Value v;
  v.m_data.emplace<std::int64_t>(i);
  return v;
}

Value Value::number(double d) {
  Value v;
  v.m_data.emplace<double>(d);
  return v;
}

Value Value::float32(float f) {
  Value v;
  v.m_data.emplace<float>(f);
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.m_data.emplace<std::string>(std::move(s));
  return v;
}

Value Value::array(Array a) {
  Value v;
  v.m_data.emplace<Array>(std::move(a));
  return v;
}

Value Value::array() { return array(Array{}); }
Value Value::object() { return object(Object{}); }

Value Value::object(Object o) {
  Value v;
  v.m_data.emplace<Object>(std::move(o));
  return v;
}

bool Value::is_number() const {
  switch (kind()) {
    case Kind::Unsigned:
    case Kind::Negative:
    case Kind::Double:
    case Kind::Float32: return true;
    default: return false;
  }
}

bool Value::as_bool() const { return std::get<bool>(m_data); }
std::uint64_t Value::as_unsigned() const { return std::get<std::uint64_t>(m_data); }
std::int64_t Value::as_negative() const { return std::get<std::int64_t>(m_data); }
float Value::as_float32() const { return std::get<float>(m_data); }
const std::string& Value::as_string() const { return std::get<std::string>(m_data); }
const Array& Value::as_array() const { return std::get<Array>(m_data); }
Array& Value::as_array() { return std::get<Array>(m_data); }
const Object& Value::as_object() const { return std::get<Object>(m_data); }
Object& Value::as_object() { return std::get<Object>(m_data); }

// Double falls to the default case; for a non-number kind, std::get<double> throws.
double Value::as_double() const {
  switch (kind()) {
    case Kind::Unsigned: return static_cast<double>(std::get<std::uint64_t>(m_data));
    case Kind::Negative: return static_cast<double>(std::get<std::int64_t>(m_data));
    case Kind::Float32: return static_cast<double>(std::get<float>(m_data));
    default: return std::get<double>(m_data);
  }
}

// Scans from the back, so when parse has kept duplicate keys the last one wins: {"a":1,"a":2}
// finds 2, matching to_argument_form.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& members = as_object();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

// Variant equality compares the alternative first, so Unsigned 1 and Double 1.0 differ, and a NaN
// double never equals itself.
bool operator==(const Value& a, const Value& b) { return a.m_data == b.m_data; }

// ---- parsing --------------------------------------------------------------------------------------

namespace {

bool parse_any(TextReader& r, Value& out) {
  int c = r.parse_whitespace();
  // The position is that of the value's first byte, taken after the leading blanks.
  Position at = r.node_position(r.index());
  bool ok = true;
  switch (c) {
    case TextReader::kEof: return r.fail_peek(SyntaxCode::EofWhileParsingValue);
    case 'n':
      r.eat();
      if (!r.parse_ident("ull")) return false;
      out = Value::null();
      break;
    case 't':
      r.eat();
      if (!r.parse_ident("rue")) return false;
      out = Value::boolean(true);
      break;
    case 'f':
      r.eat();
      if (!r.parse_ident("alse")) return false;
      out = Value::boolean(false);
      break;
    case '"': {
      r.eat();
      std::string s;
      if (!r.parse_str(s)) return false;
      out = Value::string(std::move(s));
      break;
    }
    case '[': {
      // enter() runs before the '[' is taken, so a depth fault is placed at the bracket itself.
      if (!r.enter()) return false;
      r.eat();
      Array items;
      bool first = true;
      for (;;) {
        auto step = r.seq_next(first);
        if (step == TextReader::Step::End) break;
        if (step == TextReader::Step::Fail) {
          ok = false;
          break;
        }
        Value item;
        if (!parse_any(r, item)) {
          ok = false;
          break;
        }
        items.push_back(std::move(item));
      }
      // Runs even after a failure, so the depth count is restored; any fault from end_seq is
      // dropped if one is already held.
      r.leave();
      if (!r.end_seq() || !ok) return false;
      out = Value::array(std::move(items));
      break;
    }
    case '{': {
      if (!r.enter()) return false;
      r.eat();
      Object members;
      bool first = true;
      for (;;) {
        Member m;
        // map_next_key reads the key and its position but leaves the colon, which
        // parse_object_colon takes next.
        auto step = r.map_next_key(first, m.key, &m.key_position);
        if (step == TextReader::Step::End) break;
        if (step == TextReader::Step::Fail || !r.parse_object_colon() || !parse_any(r, m.value)) {
          ok = false;
          break;
        }
        members.push_back(std::move(m));
      }
      r.leave();
      if (!r.end_map() || !ok) return false;
      out = Value::object(std::move(members));
      break;
    }
    default: {
      ParsedNumber n;
      // A '-' is consumed here and parse_number(false) reads the digits after it; a leading digit
      // is only peeked, so parse_number reads it itself.
      if (c == '-') {
        r.eat();
        if (!r.parse_number(false, n)) return false;
      } else if (c >= '0' && c <= '9') {
        if (!r.parse_number(true, n)) return false;
      } else {
        return r.fail_peek(SyntaxCode::ExpectedSomeValue);
      }
      out = n.to_value();
      break;
    }
  }
  // Only reached on success; every failing path returns before a position is set.
  out.set_position(at);
  return true;
}

}  // namespace

bool parse_value(TextReader& reader, Value& out) { return parse_any(reader, out); }

Result<Value> parse(std::string_view text) {
  TextReader r(text);
  Value v;
  // The fault text carries the line and column of the first fault, whether it came from the value
  // or from trailing text.
  if (!parse_any(r, v) || !r.end()) return fail(r.fault_text());
  return v;
}

Value to_argument_form(Value v) {
  if (v.is_array()) {
    for (Value& item : v.as_array()) item = to_argument_form(std::move(item));
  } else if (v.is_object()) {
    Object& members = v.as_object();
    // stable_sort keeps text order among equal keys, so the last-written duplicate ends its run
    // and overwrites the earlier ones: {"b":1,"a":2,"b":3} becomes {"a":2,"b":3}.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
    Object kept;
    kept.reserve(members.size());
    for (Member& m : members) {
      if (!kept.empty() && kept.back().key == m.key) {
        kept.back() = std::move(m);  // the later of two equal keys wins
      } else {
        kept.push_back(std::move(m));
      }
    }
    // Recursion happens after deduplication, so dropped values are never converted.
    for (Member& m : kept) m.value = to_argument_form(std::move(m.value));
    members = std::move(kept);
  }
  return v;
}

Result<Value> parse_arguments(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return std::move(parsed).take_error();
  return to_argument_form(std::move(parsed).value());
}

}  // namespace harbix::json
