/*
 * Turns Values back into JSON text. Floating values are first reduced to their shortest round-trip
 * digits in their own width, then laid out either as plain decimals or in exponent form, with
 * thresholds that differ between double and float; non-finite values become null. append_string
 * escapes quotes, backslashes and control bytes, and write_value recurses over arrays and objects
 * in either compact form or two-space indented form. display_f64 is a separate plain-decimal
 * rendering that never uses an exponent and spells out NaN and the infinities.
 */
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/json/json.h"
#include "core/json/number_text.h"

namespace harbix::json {

namespace {

// The shortest digits that read back to the same value in the value's own width, as digits
// "d1d2...dn" and the decimal exponent of d1.
template <class F>
ShortestDigits shortest_digits(F value) {
  char buf[64];
  // Scientific to_chars without a precision gives the shortest digits that round-trip in F: 1234.5
  // yields "1.2345e+03", so digits "12345" and exponent 3.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  ShortestDigits out;
  const char* p = buf;
  if (*p == '-') {
    out.negative = true;
    ++p;
  }
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') out.digits.push_back(*p);
  }
  int exponent = 0;
  // from_chars rejects a leading '+', so the sign after 'e' is stepped over.
  if (p < r.ptr) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exponent);
  out.exponent = exponent;
  return out;
}

// The layout of the serializer the pages already read: plain digits for moderate magnitudes,
// "1e30" / "1.5e-7" otherwise; `max_int_digits` and `min_exponent` differ between the widths.
std::string layout(const ShortestDigits& d, int max_int_digits, int min_kk) {
  std::string out;
  if (d.negative) out.push_back('-');
  const int length = static_cast<int>(d.digits.size());
  // Traces with double limits: 1200 has kk=4, k=2, giving "1200.0"; 1.5 has kk=1, giving "1.5";
  // 0.00015 has kk=-3, giving "0.00015"; 1.5e-7 has kk=-6, which is not above -5, giving "1.5e-7";
  // 1e30 has kk=31, giving "1e30".
  const int kk = d.exponent + 1;  // 10^(kk-1) <= v < 10^kk
  const int k = kk - length;
  if (k >= 0 && kk <= max_int_digits) {
    out += d.digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_int_digits) {
    out.append(d.digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(kk));
  } else if (kk > min_kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d.digits;
  } else {
    out.push_back(d.digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(d.digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

ShortestDigits shortest_digits_f64(double d) { return shortest_digits(d); }

std::string format_f64(double d) {
  // JSON has no literal for NaN or infinity.
  if (!std::isfinite(d)) return "null";
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  return layout(shortest_digits(d), 16, -5);
}

std::string format_f32(float f) {
  if (!std::isfinite(f)) return "null";
  if (f == 0) return std::signbit(f) ? "-0.0" : "0.0";
  return layout(shortest_digits(f), 13, -6);
}

// Never uses an exponent: 1e30 prints as 1 followed by 30 zeros, and 1.5e-7 as "0.00000015".
std::string display_f64(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  ShortestDigits s = shortest_digits(d);
  std::string out = s.negative ? "-" : "";
  const int length = static_cast<int>(s.digits.size());
  const int kk = s.exponent + 1;
  if (kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += s.digits;
  } else if (kk >= length) {
    out += s.digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
  } else {
    out.append(s.digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(s.digits, static_cast<std::size_t>(kk));
  }
  return out;
}

// Runs of bytes that need no escape are copied with a single append when the next escape or the
// end is reached; bytes from 0x20 upward, including UTF-8 sequences, pass through unchanged.
void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\f': esc = "\\f"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\t': esc = "\\t"; break;
      default:
        // continue skips the flush below, so the byte stays part of the pending run.
        if (c >= 0x20) continue;
    }
    out.append(s, start, i - start);
    if (esc) {
      out += esc;
    } else {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
    start = i + 1;
  }
  out.append(s, start, s.size() - start);
  out.push_back('"');
}

namespace {

void append_number(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Unsigned: out += std::to_string(v.as_unsigned()); break;
    case Value::Kind::Negative: out += std::to_string(v.as_negative()); break;
    case Value::Kind::Float32: out += format_f32(v.as_float32()); break;
    // Double is written through this default case.
    default: out += format_f64(v.as_double()); break;
  }
}

// In pretty form, each element or member starts a new line one level deeper, with the comma before
// that line break. The closing bracket returns to the parent's level, while empty containers stay
// "[]" and "{}".
void write_value(std::string& out, const Value& v, int indent, bool pretty) {
  auto newline = [&](int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  switch (v.kind()) {
    case Value::Kind::Null: out += "null"; return;
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Value::Kind::String: append_string(out, v.as_string()); return;
    case Value::Kind::Array: {
      const Array& items = v.as_array();
      out.push_back('[');
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.push_back(',');
        if (pretty) newline(indent + 1);
        write_value(out, items[i], indent + 1, pretty);
      }
      if (pretty && !items.empty()) newline(indent);
      out.push_back(']');
      return;
    }
    case Value::Kind::Object: {
      const Object& members = v.as_object();
      out.push_back('{');
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out.push_back(',');
        if (pretty) newline(indent + 1);
        // Members are written in their stored order, including any duplicate keys.
        append_string(out, members[i].key);
        out += pretty ? ": " : ":";
        write_value(out, members[i].value, indent + 1, pretty);
      }
      if (pretty && !members.empty()) newline(indent);
      out.push_back('}');
      return;
    }
    default: append_number(out, v); return;
  }
}

}  // namespace

std::string write_compact(const Value& v) {
  std::string out;
  write_value(out, v, 0, false);
  return out;
}

std::string write_pretty(const Value& v) {
  std::string out;
  write_value(out, v, 0, true);
  return out;
}

}  // namespace harbix::json
