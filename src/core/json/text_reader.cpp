#include "core/json/text_reader.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cmath>
#include <limits>

#include "core/text.h"

namespace harbix::json {

// Maps each code to the message a fault carries; the text after the switch covers a value outside
// the listed codes.
std::string_view syntax_text(SyntaxCode code) {
  switch (code) {
    case SyntaxCode::EofWhileParsingList: return "EOF while parsing a list";
    case SyntaxCode::EofWhileParsingObject: return "EOF while parsing an object";
    case SyntaxCode::EofWhileParsingString: return "EOF while parsing a string";
    case SyntaxCode::EofWhileParsingValue: return "EOF while parsing a value";
    case SyntaxCode::ExpectedColon: return "expected `:`";
    case SyntaxCode::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case SyntaxCode::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case SyntaxCode::ExpectedSomeIdent: return "expected ident";
    case SyntaxCode::ExpectedSomeValue: return "expected value";
    case SyntaxCode::InvalidEscape: return "invalid escape";
    case SyntaxCode::InvalidNumber: return "invalid number";
    case SyntaxCode::NumberOutOfRange: return "number out of range";
    case SyntaxCode::InvalidUnicodeCodePoint: return "invalid unicode code point";
    case SyntaxCode::ControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case SyntaxCode::KeyMustBeAString: return "key must be a string";
    case SyntaxCode::LoneLeadingSurrogateInHexEscape: return "lone leading surrogate in hex escape";
    case SyntaxCode::TrailingComma: return "trailing comma";
    case SyntaxCode::TrailingCharacters: return "trailing characters";
    case SyntaxCode::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case SyntaxCode::RecursionLimitExceeded: return "recursion limit exceeded";
  }
  return "invalid JSON";
}

// ---- numbers ------------------------------------------------------------------------------------

Value ParsedNumber::to_value() const {
  // Whole numbers keep their integer form; only F64 falls out of the switch to the double.
  switch (kind) {
    case Kind::U64: return Value::unsigned_integer(u);
    case Kind::I64: return Value::integer(i);
    case Kind::F64: break;
  }
  return Value::number(f);
}

// A U64 or I64 beyond 2^53 rounds to the nearest double, e.g. 2^64-1 gives 1.8446744073709552e19.
double ParsedNumber::as_double() const {
  switch (kind) {
    case Kind::U64: return static_cast<double>(u);
    case Kind::I64: return static_cast<double>(i);
    case Kind::F64: break;
  }
  return f;
}

// Goes through to_value so a number read from text is named exactly as the same number in a parsed
// Value.
std::string ParsedNumber::describe() const { return json::describe(to_value()); }

// ---- faults and places ----------------------------------------------------------------------------

Position TextReader::position_of_index(std::size_t i) const {
  // The column counts the bytes of the line before the place, as the reference reader does.
  Position p{1, 0};
  for (std::size_t k = 0; k < i && k < m_text.size(); ++k) {
    if (m_text[k] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return p;
}

Position TextReader::node_position(std::size_t index) {
  // Keeps a running cursor so rising indexes cost only the bytes between them; a smaller index
  // restarts from the first line.
  if (index < m_track_index) {  // out of order: start again
    m_track_index = 0;
    m_track_line = 1;
    m_track_line_start = 0;
  }
  for (; m_track_index < index && m_track_index < m_text.size(); ++m_track_index) {
    if (m_text[m_track_index] == '\n') {
      ++m_track_line;
      m_track_line_start = m_track_index + 1;
    }
  }
  // The column here is 1-based: for "{\n \"k\"" and index 3 (the quote), the line starts at 2, so
  // the column is 2.
  return Position{m_track_line, static_cast<std::uint32_t>(index - m_track_line_start + 1)};
}

bool TextReader::record(std::string message, std::size_t index) {
  // Only the first fault is kept; later ones still return false so that every caller can write
  // `return fail(...)`.
  if (!m_fault) {
    Position p = position_of_index(index);
    m_fault = Fault{std::move(message), p.line, p.column};
  }
  return false;
}

// The place is the current index, so it counts the bytes already eaten.
bool TextReader::fail(SyntaxCode code) { return record(std::string(syntax_text(code)), m_index); }

bool TextReader::fail_peek(SyntaxCode code) {
  // Counts the peeked byte as read: one past the cursor, clamped so that at the end of the text
  // the place is the end.
  return record(std::string(syntax_text(code)), std::min(m_text.size(), m_index + 1));
}

bool TextReader::fail_message(std::string message) {
  if (!m_fault) m_fault = Fault{std::move(message), 0, 0};
  return false;
}

void TextReader::fix_position() {
  // Only a placeless fault is moved; one that already has a place keeps it.
  if (m_fault && m_fault->line == 0) {
    Position p = position_of_index(m_index);
    m_fault->line = p.line;
    m_fault->column = p.column;
  }
}

std::string TextReader::fault_text() const {
  if (!m_fault) return {};
  // A fault still without a place prints its message alone, as the parsed-value readers give
  // theirs.
  if (m_fault->line == 0) return m_fault->message;
  return m_fault->message + " at line " + std::to_string(m_fault->line) + " column " +
         std::to_string(m_fault->column);
}

// ---- tokens ----------------------------------------------------------------------------------------

int TextReader::parse_whitespace() {
  for (;;) {
    int c = peek();
    // Only the four JSON blanks are passed over; the byte returned is peeked, not eaten, or kEof
    // at the end.
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      eat();
    } else {
      return c;
    }
  }
}

bool TextReader::parse_ident(std::string_view rest) {
  // The caller has eaten the first letter; each further byte is eaten before it is compared, so a
  // mismatch is placed after the wrong byte.
  for (char expected : rest) {
    int c = next();
    if (c == kEof) return fail(SyntaxCode::EofWhileParsingValue);
    if (c != static_cast<unsigned char>(expected)) return fail(SyntaxCode::ExpectedSomeIdent);
  }
  return true;
}

static int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool TextReader::decode_hex_escape(std::uint16_t& out) {
  // Needs all four digits present; with fewer, the cursor moves to the end so the fault is placed
  // at the end of the text.
  if (m_index + 4 > m_text.size()) {
    m_index = m_text.size();
    return fail(SyntaxCode::EofWhileParsingString);
  }
  unsigned n = 0;
  for (int k = 0; k < 4; ++k) {
    int v = hex_value(static_cast<unsigned char>(m_text[m_index]));
    ++m_index;
    if (v < 0) return fail(SyntaxCode::InvalidEscape);
    n = (n << 4) + static_cast<unsigned>(v);
  }
  out = static_cast<std::uint16_t>(n);
  return true;
}

bool TextReader::parse_escape(std::string& out) {
  // Called with the backslash already eaten; each single-letter escape appends its byte.
  int c = next();
  switch (c) {
    case kEof: return fail(SyntaxCode::EofWhileParsingString);
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': break;
    default: return fail(SyntaxCode::InvalidEscape);
  }
  std::uint16_t n1 = 0;
  if (!decode_hex_escape(n1)) return false;
  // A trailing surrogate standing first is refused.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(SyntaxCode::LoneLeadingSurrogateInHexEscape);
  // Outside the surrogate range the code unit is itself the code point.
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    text::append_utf8(out, n1);
    return true;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  if (peek() == kEof) return fail(SyntaxCode::EofWhileParsingString);
  if (peek() != '\\') {
    // The byte after the leader is eaten before the fault, so the place covers it.
    eat();
    return fail(SyntaxCode::UnexpectedEndOfHexEscape);
  }
  eat();
  if (peek() == kEof) return fail(SyntaxCode::EofWhileParsingString);
  if (peek() != 'u') {
    eat();
    return fail(SyntaxCode::UnexpectedEndOfHexEscape);
  }
  eat();
  std::uint16_t n2 = 0;
  if (!decode_hex_escape(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(SyntaxCode::LoneLeadingSurrogateInHexEscape);
  char32_t cp = ((static_cast<char32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
  text::append_utf8(out, cp);
  return true;
}

// The bytes that cannot stand raw in a JSON string.
static bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The index of the first byte from `i` on that ends a plain run of string bytes (a quote, a
// backslash or a control character), or the text's end; `ascii` is cleared when the run holds a
// byte of 0x80 or more. Sixteen or eight bytes at a time while none of them can end the run.
static std::size_t skip_plain(std::string_view t, std::size_t i, bool& ascii) {
#ifdef __SSE2__
  // Sixteen bytes at a time: a signed compare finds the controls (below 0x20, not 0x80 and up).
  const __m128i quote16 = _mm_set1_epi8('"'), backslash16 = _mm_set1_epi8('\\');
  const __m128i space16 = _mm_set1_epi8(0x20), zero16 = _mm_setzero_si128();
  while (i + 16 <= t.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
    // The compare is signed, so bytes of 0x80 and up count as below 0x20; the andnot with "below
    // zero" removes them, leaving the true controls.
    const __m128i control = _mm_andnot_si128(_mm_cmplt_epi8(v, zero16), _mm_cmplt_epi8(v, space16));
    const __m128i hit = _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, quote16),
                                                           _mm_cmpeq_epi8(v, backslash16)));
    if (_mm_movemask_epi8(hit) != 0) break;
    // The movemask of v collects the high bits, i.e. the non-ASCII bytes.
    if (_mm_movemask_epi8(v) != 0) ascii = false;
    i += 16;
  }
#endif
  // The usual zero-byte test: (x - 0x01..) & ~x & 0x80.. sets the high bit of a byte that is zero.
  // Bytes of 0x80 and up have ~w's high bit clear, so they never count as controls.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  while (i + 8 <= t.size()) {
    std::uint64_t w;
    std::memcpy(&w, t.data() + i, 8);
    const std::uint64_t quote = w ^ (kOnes * '"'), backslash = w ^ (kOnes * '\\');
    // A zero byte in `quote` or `backslash`, or a byte below 0x20 in `w`; a hit may stand for a
    // later byte too, so the bytes are looked at one by one from here.
    const std::uint64_t hit = (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                               ((w - kOnes * 0x20) & ~w)) &
                              kHighs;
    // A borrow can mark bytes after the real hit, so the exact place is found by the byte loop
    // below.
    if (hit != 0) break;
    if ((w & kHighs) != 0) ascii = false;
    i += 8;
  }
  // Handles the tail under eight bytes and finds the exact byte that ends the run.
  for (; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (needs_escape(c)) break;
    if (c >= 0x80) ascii = false;
  }
  return i;
}

bool TextReader::parse_str(std::string& out) {
  // Called with the opening quote eaten. `start` marks the raw run not yet copied; escapes are
  // decoded between runs.
  out.clear();
  std::size_t start = m_index;
  bool ascii = true;  // escapes always decode to valid UTF-8; only raw bytes need the check
  for (;;) {
    m_index = skip_plain(m_text, m_index, ascii);
    // Reaching the end before a closing quote.
    if (m_index == m_text.size()) return fail(SyntaxCode::EofWhileParsingString);
    char c = m_text[m_index];
    if (c == '"') {
      out.append(m_text.substr(start, m_index - start));
      ++m_index;
      // Raw bytes are checked once the string is closed, escapes as they are decoded.
      if (!ascii && !text::is_valid_utf8(out)) return fail(SyntaxCode::InvalidUnicodeCodePoint);
      return true;
    }
    if (c == '\\') {
      out.append(m_text.substr(start, m_index - start));
      ++m_index;
      if (!parse_escape(out)) return false;
      start = m_index;
    } else {
      // The cursor moves past the control byte, so the place includes it.
      ++m_index;
      return fail(SyntaxCode::ControlCharacterWhileParsingString);
    }
  }
}

bool TextReader::ignore_str() {
  bool ascii = true;
  for (;;) {
    m_index = skip_plain(m_text, m_index, ascii);
    if (m_index == m_text.size()) return fail(SyntaxCode::EofWhileParsingString);
    char c = m_text[m_index];
    if (c == '"') {
      ++m_index;
      return true;
    }
    if (c != '\\') return fail(SyntaxCode::ControlCharacterWhileParsingString);
    ++m_index;
    int e = next();
    switch (e) {
      case kEof: return fail(SyntaxCode::EofWhileParsingString);
      // clang-format off
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      // clang-format on
      case 'u': {
        std::uint16_t ignored = 0;
        if (!decode_hex_escape(ignored)) return false;
        break;
      }
      default: return fail(SyntaxCode::InvalidEscape);
    }
  }
}

static bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The value of a float token, correctly rounded. Out of range: a magnitude of 1 or more is a
// fault (never infinity), a smaller one is zero.
bool TextReader::scan_float(bool positive, std::size_t start, ParsedNumber& out) {
  // Rereads the token from `start`, which lies after any minus sign (`positive` carries the sign).
  // A parse that stops short of the token's end counts as an invalid number.
  const char* first = m_text.data() + start;
  const char* last = m_text.data() + m_index;
  double d = 0;
  auto [ptr, ec] = std::from_chars(first, last, d);
  // To tell overflow from underflow, the decimal magnitude is found from the digits. Example:
  // "12.5e400" gives 2 + 400 = 402 > 0, a fault; "0.001e-400" gives -2 - 400 = -402, zero.
  if (ec == std::errc::result_out_of_range) {
    // Decimal magnitude: where the first non-zero digit stands, moved by the exponent.
    std::int64_t magnitude = 0;
    bool seen_point = false;
    bool found = false;
    std::int64_t int_digits = 0;
    std::int64_t leading_fraction_zeros = 0;
    const char* p = first;
    for (; p < last && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') {
        seen_point = true;
        continue;
      }
      if (!seen_point) {
        if (found || *p != '0') {
          found = true;
          ++int_digits;
        }
      } else if (!found) {
        if (*p == '0') ++leading_fraction_zeros;
        else found = true;
      }
    }
    std::int64_t exponent = 0;
    if (p < last) {
      ++p;
      bool negative = false;
      if (p < last && (*p == '+' || *p == '-')) negative = *p++ == '-';
      for (; p < last; ++p)
        exponent = std::min<std::int64_t>(exponent * 10 + (*p - '0'), 1'000'000'000'000);
      if (negative) exponent = -exponent;
    }
    magnitude = (int_digits > 0 ? int_digits : -leading_fraction_zeros) + exponent;
    if (magnitude > 0) return fail(SyntaxCode::NumberOutOfRange);
    // Underflow gives zero, and the sign is applied below, so a negative token gives -0.0.
    d = 0.0;
  } else if (ec != std::errc() || ptr != last) {
    return fail(SyntaxCode::InvalidNumber);
  }
  out.kind = ParsedNumber::Kind::F64;
  out.f = positive ? d : -d;
  return true;
}

bool TextReader::parse_integer(bool positive, ParsedNumber& out) {
  // Called with any minus sign eaten. The whole part accumulates until one more digit would pass
  // 2^64-1; then long_integer is set and later digits are only eaten. Example:
  // "18446744073709551616" reaches 1844674407370955161 = kMax/10 with digit 6 > 5.
  std::size_t start = m_index;
  int c = next();
  if (c == kEof) return fail(SyntaxCode::EofWhileParsingValue);
  std::uint64_t significand = 0;
  bool long_integer = false;
  if (c == '0') {
    // A leading zero followed by a digit is refused, placed after the second digit.
    if (is_digit(peek_or_null())) return fail_peek(SyntaxCode::InvalidNumber);
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<std::uint64_t>(c - '0');
    while (is_digit(peek_or_null())) {
      auto digit = static_cast<std::uint64_t>(peek() - '0');
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      if (!long_integer &&
          (significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10))) {
        long_integer = true;
      }
      eat();
      if (!long_integer) significand = significand * 10 + digit;
    }
  } else {
    return fail(SyntaxCode::InvalidNumber);
  }

  bool is_float = long_integer;
  if (peek_or_null() == '.') {
    is_float = true;
    eat();
    bool digit_seen = false;
    while (is_digit(peek_or_null())) {
      eat();
      digit_seen = true;
    }
    // "1." without fraction digits: at the end of the text it is EOF while parsing a value,
    // otherwise an invalid number.
    if (!digit_seen) {
      return fail_peek(peek() == kEof ? SyntaxCode::EofWhileParsingValue
                                      : SyntaxCode::InvalidNumber);
    }
  }
  int e = peek_or_null();
  if (e == 'e' || e == 'E') {
    is_float = true;
    eat();
    bool positive_exp = true;
    if (peek_or_null() == '+') {
      eat();
    } else if (peek_or_null() == '-') {
      eat();
      positive_exp = false;
    }
    int d = next();
    // At least one digit must follow 'e' and its optional sign.
    if (d == kEof) return fail(SyntaxCode::EofWhileParsingValue);
    if (!is_digit(d)) return fail(SyntaxCode::InvalidNumber);
    std::int64_t exp = d - '0';
    while (is_digit(peek_or_null())) {
      int digit = peek() - '0';
      eat();
      // Checked before the multiply: exp*10 + digit must stay within the 32-bit signed range.
      if (exp > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
        // An exponent beyond 32 bits: zero, unless a non-zero number grows without bound.
        bool zero = true;
        for (std::size_t k = start; k < m_index; ++k) {
          char ch = m_text[k];
          if (ch == 'e' || ch == 'E') break;
          if (ch >= '1' && ch <= '9') {
            zero = false;
            break;
          }
        }
        if (!zero && positive_exp) return fail(SyntaxCode::NumberOutOfRange);
        while (is_digit(peek_or_null())) eat();
        out.kind = ParsedNumber::Kind::F64;
        out.f = positive ? 0.0 : -0.0;
        return true;
      }
      exp = exp * 10 + digit;
    }
  }
  // Floats and over-long integers are rescanned from the text, so rounding comes from from_chars,
  // not from the truncated significand.
  if (is_float) return scan_float(positive, start, out);
  if (positive) {
    out.kind = ParsedNumber::Kind::U64;
    out.u = significand;
    return true;
  }
  // -0 and magnitudes beyond the signed range become floats.
  if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
    out.kind = ParsedNumber::Kind::F64;
    out.f = -static_cast<double>(significand);
    return true;
  }
  out.kind = ParsedNumber::Kind::I64;
  // Negating 2^63 as a signed value would overflow, so the minimum is written directly.
  out.i = significand == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(significand);
  return true;
}

bool TextReader::parse_number(bool positive, ParsedNumber& out) {
  // Expects the sign to have been eaten already, as peek_invalid_type does for '-'.
  return parse_integer(positive, out);
}

bool TextReader::ignore_number() {
  ParsedNumber ignored;
  // The sign makes no difference to the form, but range faults from big exponents still arise when
  // a number is skipped.
  return parse_integer(true, ignored);
}

bool TextReader::parse_object_colon() {
  int c = parse_whitespace();
  if (c == ':') {
    eat();
    return true;
  }
  // Fails if the next non-blank byte is not ':'; this includes the end of the text.
  return fail_peek(c == kEof ? SyntaxCode::EofWhileParsingObject : SyntaxCode::ExpectedColon);
}

bool TextReader::end_seq() {
  // Called after the items are read. An extra item after the expected ones shows as a comma not
  // followed by ']', giving trailing characters; ",]" gives trailing comma.
  int c = parse_whitespace();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    return fail_peek(parse_whitespace() == ']' ? SyntaxCode::TrailingComma
                                               : SyntaxCode::TrailingCharacters);
  }
  return fail_peek(c == kEof ? SyntaxCode::EofWhileParsingList : SyntaxCode::TrailingCharacters);
}

bool TextReader::end_map() {
  // map readers stop only at End, so here a '}' is normally waiting; a comma means one was left
  // after the last member.
  int c = parse_whitespace();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',') return fail_peek(SyntaxCode::TrailingComma);
  return fail_peek(c == kEof ? SyntaxCode::EofWhileParsingObject : SyntaxCode::TrailingCharacters);
}

bool TextReader::end() {
  // Only blanks may follow the value.
  if (parse_whitespace() != kEof) return fail_peek(SyntaxCode::TrailingCharacters);
  return true;
}

bool TextReader::enter() {
  // m_remaining_depth counts the levels still allowed; when it would reach zero the decrement is
  // undone, so a failed enter leaves the counter as it was.
  if (--m_remaining_depth == 0) {
    ++m_remaining_depth;
    return fail_peek(SyntaxCode::RecursionLimitExceeded);
  }
  return true;
}

// Skipped values are checked for form only, the way a streaming reader passes over a value it
// has no field for; the nesting of skipped values is bounded by an explicit stack, not recursion.
bool TextReader::ignore_value() {
  // `frames` holds the containers enclosing `enclosing`. `enclosing` is the container of the item
  // just read, kept out of the string so that each item costs no push and pop.
  std::string frames;  // '[' or '{' per open container
  std::optional<char> enclosing;
  for (;;) {
    int peek_c = parse_whitespace();
    std::optional<char> frame;
    switch (peek_c) {
      case kEof: return fail_peek(SyntaxCode::EofWhileParsingValue);
      // clang-format off
      case 'n': eat(); if (!parse_ident("ull")) return false; break;
      case 't': eat(); if (!parse_ident("rue")) return false; break;
      case 'f': eat(); if (!parse_ident("alse")) return false; break;
      case '-': eat(); if (!ignore_number()) return false; break;
      case '"': eat(); if (!ignore_str()) return false; break;
      // clang-format on
      case '[':
      case '{':
        // The container being left is saved so its separators are checked once the new one closes.
        if (enclosing) frames.push_back(*enclosing);
        enclosing.reset();
        eat();
        frame = static_cast<char>(peek_c);
        break;
      default:
        if (is_digit(peek_c)) {
          if (!ignore_number()) return false;
          break;
        }
        return fail_peek(SyntaxCode::ExpectedSomeValue);
    }

    bool accept_comma;
    char current;
    // A new container expects its first item or its close; otherwise the container of the item
    // just read expects a comma or its close.
    if (frame) {
      accept_comma = false;
      current = *frame;
    } else if (enclosing) {
      accept_comma = true;
      current = *enclosing;
      enclosing.reset();
    } else if (!frames.empty()) {
      accept_comma = true;
      current = frames.back();
      frames.pop_back();
    } else {
      // A scalar with no container open is the whole value.
      return true;
    }

    for (;;) {
      int c = parse_whitespace();
      if (c == ',' && accept_comma) {
        eat();
        break;
      }
      // A close ends `current` and resumes its parent, which then expects a comma or its own
      // close. Example: "[1,{}]" pushes '[' at '{', and after '}' pops it back to meet ']'.
      if ((c == ']' && current == '[') || (c == '}' && current == '{')) {
        eat();
        if (frames.empty()) return true;
        current = frames.back();
        frames.pop_back();
        accept_comma = true;
        continue;
      }
      if (c == kEof) {
        return fail_peek(current == '[' ? SyntaxCode::EofWhileParsingList
                                        : SyntaxCode::EofWhileParsingObject);
      }
      if (accept_comma) {
        return fail_peek(current == '[' ? SyntaxCode::ExpectedListCommaOrEnd
                                        : SyntaxCode::ExpectedObjectCommaOrEnd);
      }
      // Just after an opening bracket, anything but the close starts the first item.
      break;
    }

    // In an object, every item is a key string and a colon before the value.
    if (current == '{') {
      int c = parse_whitespace();
      if (c == '"') {
        eat();
      } else {
        return fail_peek(c == kEof ? SyntaxCode::EofWhileParsingObject
                                   : SyntaxCode::KeyMustBeAString);
      }
      if (!ignore_str()) return false;
      c = parse_whitespace();
      if (c == ':') {
        eat();
      } else {
        return fail_peek(c == kEof ? SyntaxCode::EofWhileParsingObject : SyntaxCode::ExpectedColon);
      }
    }
    // The value read next belongs to `current`.
    enclosing = current;
  }
}

bool TextReader::peek_invalid_type(std::string_view expected) {
  std::string found;
  // Reads and eats a scalar to name it in the message; a container is named without being read. A
  // fault met while reading the scalar wins, since only the first fault is kept.
  switch (peek_or_null()) {
    // clang-format off
    case 'n': eat(); if (!parse_ident("ull")) return false; found = "null"; break;
    case 't': eat(); if (!parse_ident("rue")) return false; found = "boolean `true`"; break;
    case 'f': eat(); if (!parse_ident("alse")) return false; found = "boolean `false`"; break;
    // clang-format on
    case '-': {
      eat();
      ParsedNumber n;
      if (!parse_number(false, n)) return false;
      found = n.describe();
      break;
    }
    case '"': {
      eat();
      std::string s;
      if (!parse_str(s)) return false;
      found = describe(Value::string(std::move(s)));
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (is_digit(peek_or_null())) {
        ParsedNumber n;
        if (!parse_number(true, n)) return false;
        found = n.describe();
        break;
      }
      return fail_peek(SyntaxCode::ExpectedSomeValue);
  }
  // The type fault is placed after the scalar, or at the opening bracket for a container.
  fail_message("invalid type: " + found + ", expected " + std::string(expected));
  fix_position();
  return false;
}

// The separator before the next element or member: the closing bracket ends the container, a
// comma must stand between two items. Leaves the first byte of the item in `c`.
TextReader::Step TextReader::advance(bool& first, char close, SyntaxCode eof, SyntaxCode no_comma,
                                     int& c) {
  // `first` is true until the first item; a comma is taken only after an item. A close right away
  // is End; a close just after a comma comes back as Item for the caller to report.
  c = parse_whitespace();
  if (c == close) return Step::End;
  if (c == ',' && !first) {
    eat();
    // After a comma, the first byte of the next item is peeked into `c`.
    c = parse_whitespace();
  } else if (c == kEof) {
    fail_peek(eof);
    return Step::Fail;
  } else if (first) {
    first = false;
  } else {
    fail_peek(no_comma);
    return Step::Fail;
  }
  return Step::Item;
}

TextReader::Step TextReader::seq_next(bool& first) {
  int c = 0;
  Step step = advance(first, ']', SyntaxCode::EofWhileParsingList,
                      SyntaxCode::ExpectedListCommaOrEnd, c);
  if (step != Step::Item) return step;
  // A comma directly before ']'.
  if (c == ']') {
    fail_peek(SyntaxCode::TrailingComma);
    return Step::Fail;
  }
  if (c == kEof) {
    fail_peek(SyntaxCode::EofWhileParsingValue);
    return Step::Fail;
  }
  return Step::Item;
}

TextReader::Step TextReader::map_next_key(bool& first, std::string& key, Position* key_position) {
  int c = 0;
  Step step = advance(first, '}', SyntaxCode::EofWhileParsingObject,
                      SyntaxCode::ExpectedObjectCommaOrEnd, c);
  if (step != Step::Item) return step;
  if (c == '"') {
    // The key's place is taken at its opening quote, with a 1-based column.
    if (key_position) *key_position = node_position(m_index);
    eat();
    // Keys go through parse_str, so escapes are decoded and raw bytes checked as UTF-8 before the
    // key is compared with the field names.
    return parse_str(key) ? Step::Item : Step::Fail;
  }
  if (c == '}') {
    fail_peek(SyntaxCode::TrailingComma);
  } else if (c == kEof) {
    fail_peek(SyntaxCode::EofWhileParsingValue);
  } else {
    fail_peek(SyntaxCode::KeyMustBeAString);
  }
  return Step::Fail;
}

}  // namespace harbix::json
