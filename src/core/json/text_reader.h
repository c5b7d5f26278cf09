// A cursor over JSON text that reads the way a streaming deserializer does: values are taken in
// text order, the first fault met ends the reading, and the fault's place is the byte count of
// the line where it was found. The whole-text parser and the record readers both drive it, so a
// record read from text reports exactly the fault a streaming reader meets first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace harbix::json {

enum class SyntaxCode : std::uint8_t {
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString,
  KeyMustBeAString,
  LoneLeadingSurrogateInHexEscape,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimitExceeded,
};

std::string_view syntax_text(SyntaxCode code);

// A number as the text gave it: whole numbers that fit 64 bits stay integers.
struct ParsedNumber {
  enum class Kind : std::uint8_t { F64, U64, I64 } kind = Kind::U64;
  double f = 0;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  Value to_value() const;
  std::string describe() const;
  double as_double() const;
};

class TextReader {
 public:
  static constexpr int kEof = -1;

  explicit TextReader(std::string_view text) : m_text(text) {}

  // ---- the fault -------------------------------------------------------------------------------
  // Only the first fault is kept: later ones, met while closing brackets after a failure, are
  // dropped, but the reading they did still moves the place a placeless fault is given.
  bool failed() const { return m_fault.has_value(); }
  // The fault text with " at line L column C" when it has a place.
  std::string fault_text() const;
  // Record a syntax fault at the current place (after the last byte taken) or one further.
  bool fail(SyntaxCode code);
  bool fail_peek(SyntaxCode code);
  // Record a fault without a place (a type or record fault); fix_position() places it.
  bool fail_message(std::string message);
  // A placeless fault takes the current place.
  void fix_position();

  // ---- bytes ------------------------------------------------------------------------------------
  int peek() const {
    return m_index < m_text.size() ? static_cast<unsigned char>(m_text[m_index]) : kEof;
  }
  int peek_or_null() const {
    int c = peek();
    return c == kEof ? 0 : c;
  }
  void eat() { ++m_index; }
  int next() {
    int c = peek();
    if (c != kEof) ++m_index;
    return c;
  }
  std::size_t index() const { return m_index; }
  // Skips blanks, tabs, line feeds and carriage returns; the next byte or kEof.
  int parse_whitespace();
  // Line and column of the byte at `index` as a 1-based position of that byte.
  Position node_position(std::size_t index);

  // ---- tokens -----------------------------------------------------------------------------------
  bool parse_ident(std::string_view rest);  // after the first letter was taken
  bool parse_str(std::string& out);         // after the opening quote was taken
  bool ignore_str();                        // the same, keeping nothing (escapes only checked)
  bool parse_number(bool positive, ParsedNumber& out);  // after a '-' was taken (or a digit peeked)
  bool ignore_number();
  bool parse_object_colon();
  bool end_seq();
  bool end_map();
  bool ignore_value();
  // Text after the value: only blanks may follow.
  bool end();

  // A value of the wrong kind: reads it (to name it) and fails with "invalid type: X, expected E".
  // Always returns false.
  bool peek_invalid_type(std::string_view expected);

  // Nesting: enter() before taking '[' or '{' (fails past the depth limit), leave() after.
  bool enter();
  void leave() { ++m_remaining_depth; }

  // Sequence and map access: Item when an element (or key) follows, End at the closing bracket
  // (not taken), Fail on a fault. For maps the key is read into `key` and the colon is left.
  enum class Step : std::uint8_t { Item, End, Fail };
  Step seq_next(bool& first);
  Step map_next_key(bool& first, std::string& key, Position* key_position = nullptr);

 private:
  struct Fault {
    std::string message;
    std::uint32_t line = 0;  // 0: no place yet
    std::uint32_t column = 0;
  };
  Position position_of_index(std::size_t i) const;
  bool record(std::string message, std::size_t index);
  Step advance(bool& first, char close, SyntaxCode eof, SyntaxCode no_comma, int& c);
  bool parse_escape(std::string& out);
  bool decode_hex_escape(std::uint16_t& out);
  bool parse_integer(bool positive, ParsedNumber& out);
  bool scan_float(bool positive, std::size_t start, ParsedNumber& out);

  std::string_view m_text;
  std::size_t m_index = 0;
  int m_remaining_depth = 128;
  std::optional<Fault> m_fault;
  // Incremental line tracking for node positions (requests come in increasing order).
  std::size_t m_track_index = 0;
  std::uint32_t m_track_line = 1;
  std::size_t m_track_line_start = 0;
};

// Reads one whole value at the cursor into a tree (members in text order, duplicates kept).
bool parse_value(TextReader& reader, Value& out);

}  // namespace harbix::json
