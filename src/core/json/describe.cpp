#include <cstdio>

#include "core/json/debug_escape.h"
#include "core/json/json.h"
#include "core/json/number_text.h"

namespace harbix::json {

namespace {

// Decodes one scalar value of well-formed UTF-8 at `i`, moving `i` past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  // The lead byte gives the count of continuation bytes; the loop stops at the end of the text
  // rather than read past it.
  int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
  // Keeps the lead byte's payload bits: "€" is E2 82 AC, so cp goes 0x2, then 0x82, then 0x20AC.
  char32_t cp = b0 & (0x3F >> extra);
  for (int k = 0; k < extra && i < s.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

}  // namespace

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = i;
    char32_t cp = next_code_point(s, i);
    switch (cp) {
      case 0: out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      default: break;
    }
    if (debug_escaped(cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(s, start, i - start);
    }
  }
  out.push_back('"');
  return out;
}

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Unsigned: return "integer `" + std::to_string(v.as_unsigned()) + "`";
    case Value::Kind::Negative: return "integer `" + std::to_string(v.as_negative()) + "`";
    case Value::Kind::Double:
    // Float32 shares the double path, so a float is shown in its 64-bit shortest form.
    case Value::Kind::Float32: return "floating point `" + display_f64(v.as_double()) + "`";
    case Value::Kind::String: return "string " + debug_quoted(v.as_string());
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "value";
}

}  // namespace harbix::json
