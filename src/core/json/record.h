// Reading typed values from the two sources with one set of rules:
//  - JSON text, read in text order by a TextReader: the first fault met ends the reading and its
//    text ends in " at line L column C";
//  - a parsed value (command arguments): object members taken in key-byte order, the last of
//    equal keys kept, no place in the text.
//
// Each kind of value has a reader and writer `Kind<T>` with `text(TextReader&, T&)`,
// `value(const Value&, T&, std::string& error)` and `to_value(const T&)`. A record is read and
// written by one table of fields (key, kind, required or defaulted) registered as
// `RecordSchema<R>`; the record reader applies the reading rules (unknown keys passed over, a key
// met twice in text fails, required keys checked in field order, defaults for the rest, null
// refused unless the field is optional) and the array form (the field values in field order);
// the writer gives an object with every field, keys in field order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/json/text_reader.h"
#include "core/result.h"

namespace harbix::json {

template <class T>
struct Kind;  // specialised per type below and by the modules that own records and enumerations

// ---- shared pieces of the readers -------------------------------------------------------------------

std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);

// The members of an object in the order a parsed value gives them: by key bytes, the last of
// equal keys kept.
std::vector<const Member*> members_in_key_order(const Object& object);

// Opens a value of the wanted kind at the cursor: skips blanks and fails at the end of the text.
// Returns the next byte, or TextReader::kEof after recording the fault.
int begin_value(TextReader& r);

// 64-bit float to 32-bit the way a numeric cast saturates: beyond the 32-bit range is infinity.
float narrow_to_f32(double d);

// A container at the cursor: `on_seq` reads between '[' and ']', `on_map` (when given) between
// '{' and '}'; any other value is of the wrong kind, named against `expected`. A fault without a
// place takes the place reached after the closing bracket.
template <class OnSeq, class OnMap = std::nullptr_t>
bool read_container_text(TextReader& r, std::string_view expected, OnSeq&& on_seq,
                         OnMap&& on_map = nullptr) {
  constexpr bool has_map = !std::is_same_v<std::decay_t<OnMap>, std::nullptr_t>;
  int c = begin_value(r);
  if (c == TextReader::kEof) return false;
  bool ok;
  if (c == '[' || (has_map && c == '{')) {
    if (!r.enter()) return false;
    r.eat();
    if constexpr (has_map) {
      ok = c == '[' ? on_seq() : on_map();
    } else {
      ok = on_seq();
    }
    r.leave();
    bool closed = c == '[' ? r.end_seq() : r.end_map();
    ok = ok && closed;
  } else {
    ok = r.peek_invalid_type(expected);
  }
  if (!ok) r.fix_position();
  return ok;
}

// ---- scalars -----------------------------------------------------------------------------------------

template <>
struct Kind<std::string> {
  static bool text(TextReader& r, std::string& out);
  static bool value(const Value& v, std::string& out, std::string& error);
  static Value to_value(const std::string& s) { return Value::string(s); }
};

template <>
struct Kind<bool> {
  static bool text(TextReader& r, bool& out);
  static bool value(const Value& v, bool& out, std::string& error);
  static Value to_value(bool b) { return Value::boolean(b); }
};

template <>
struct Kind<double> {
  static bool text(TextReader& r, double& out);
  static bool value(const Value& v, double& out, std::string& error);
  static Value to_value(double d) { return Value::number(d); }
};

// Any number, narrowed; beyond the 32-bit range it becomes infinity (as the reference does).
// Written in the shortest 32-bit form.
template <>
struct Kind<float> {
  static bool text(TextReader& r, float& out);
  static bool value(const Value& v, float& out, std::string& error);
  static Value to_value(float f) { return Value::float32(f); }
};

// A 32-bit float that must stay finite once narrowed: "invalid value: floating point `X`,
// expected f32" otherwise. For values that are written back, where infinity would become null.
struct FiniteF32 {
  static bool text(TextReader& r, float& out);
  static bool value(const Value& v, float& out, std::string& error);
  static Value to_value(float f) { return Value::float32(f); }
};

// A count: a whole number from 0 to 2^64-1.
struct Count {
  static bool text(TextReader& r, std::uint64_t& out);
  static bool value(const Value& v, std::uint64_t& out, std::string& error);
  static Value to_value(std::uint64_t u) { return Value::unsigned_integer(u); }
};

// ---- containers ----------------------------------------------------------------------------------

template <class T, class K = Kind<T>>
struct SeqKind {
  static bool text(TextReader& r, std::vector<T>& out) {
    return read_container_text(r, "a sequence", [&] {
      bool first = true;
      for (;;) {
        auto step = r.seq_next(first);
        if (step == TextReader::Step::End) return true;
        if (step == TextReader::Step::Fail) return false;
        T item{};
        if (!K::text(r, item)) return false;
        out.push_back(std::move(item));
      }
    });
  }
  static bool value(const Value& v, std::vector<T>& out, std::string& error) {
    if (!v.is_array()) {
      error = invalid_type(v, "a sequence");
      return false;
    }
    out.reserve(v.as_array().size());
    for (const Value& item : v.as_array()) {
      T t{};
      if (!K::value(item, t, error)) return false;
      out.push_back(std::move(t));
    }
    return true;
  }
  static Value to_value(const std::vector<T>& list) {
    Array items;
    items.reserve(list.size());
    for (const T& item : list) items.push_back(K::to_value(item));
    return Value::array(std::move(items));
  }
};

template <class T>
struct Kind<std::vector<T>> : SeqKind<T> {};

// Null is no value; anything else is read as T.
template <class T, class K = Kind<T>>
struct OptionalKind {
  static bool text(TextReader& r, std::optional<T>& out) {
    if (r.parse_whitespace() == 'n') {
      r.eat();
      out.reset();
      return r.parse_ident("ull");
    }
    T t{};
    if (!K::text(r, t)) return false;
    out = std::move(t);
    return true;
  }
  static bool value(const Value& v, std::optional<T>& out, std::string& error) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    T t{};
    if (!K::value(v, t, error)) return false;
    out = std::move(t);
    return true;
  }
  static Value to_value(const std::optional<T>& v) { return v ? K::to_value(*v) : Value::null(); }
};

template <class T>
struct Kind<std::optional<T>> : OptionalKind<T> {};

// A pair is an array of exactly two values.
template <class A, class B>
struct Kind<std::pair<A, B>> {
  static constexpr std::string_view kExpected = "a tuple of size 2";
  static bool text(TextReader& r, std::pair<A, B>& out) {
    return read_container_text(r, kExpected, [&] {
      bool first = true;
      return element(r, first, 0, out.first) && element(r, first, 1, out.second);
    });
  }
  static bool value(const Value& v, std::pair<A, B>& out, std::string& error) {
    if (!v.is_array()) {
      error = invalid_type(v, kExpected);
      return false;
    }
    const Array& items = v.as_array();
    if (items.empty()) return (error = invalid_length(0, kExpected)), false;
    if (!Kind<A>::value(items[0], out.first, error)) return false;
    if (items.size() < 2) return (error = invalid_length(1, kExpected)), false;
    if (!Kind<B>::value(items[1], out.second, error)) return false;
    if (items.size() > 2)
      return (error = invalid_length(items.size(), "fewer elements in array")), false;
    return true;
  }
  static Value to_value(const std::pair<A, B>& p) {
    return Value::array({Kind<A>::to_value(p.first), Kind<B>::to_value(p.second)});
  }

 private:
  template <class T>
  static bool element(TextReader& r, bool& first, std::size_t index, T& out) {
    auto step = r.seq_next(first);
    if (step == TextReader::Step::Fail) return false;
    if (step == TextReader::Step::End) return r.fail_message(invalid_length(index, kExpected));
    return Kind<T>::text(r, out);
  }
};

// ---- enumerations written by name ---------------------------------------------------------------

// A unit enumeration: a name, or an object with one member NAME: null. `names` in declaration
// order; the index of the name read is stored in `out`.
bool read_unit_enum_text(TextReader& r, std::span<const std::string_view> names, std::size_t& out);
bool read_unit_enum_value(const Value& v, std::span<const std::string_view> names, std::size_t& out,
                          std::string& error);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);

// ---- records --------------------------------------------------------------------------------------

template <class R>
struct Field {
  std::string_view key;
  bool required;
  bool (*text)(TextReader&, R&);
  bool (*value)(const Value&, R&, std::string&);
  Value (*write)(const R&);
};

// What the text reader does with the value of a key that names no field: check its form only
// (as a streaming reader passes over it), or check it as strictly as a whole-text parse does
// (UTF-8, escapes, nesting depth), for records whose lines must read exactly as a parse would.
enum class UnknownValues : bool { form_only, parsed };

template <class R>
struct Schema {
  // `name` as the reader's texts name the record: "Zone" gives "struct Zone" and, from the
  // table's length, "struct Zone with 8 elements".
  Schema(std::string_view name, std::span<const Field<R>> fields, R (*defaults)(),
         UnknownValues unknown = UnknownValues::form_only)
      : expected("struct " + std::string(name)),
        expected_array(expected + " with " + std::to_string(fields.size()) + " elements"),
        fields(fields),
        defaults(defaults),
        unknown(unknown) {}

  std::string expected;
  std::string expected_array;
  std::span<const Field<R>> fields;
  R (*defaults)();  // a record holding every default
  UnknownValues unknown;
};

// The table of a record, provided by the module that owns it:
//   template <> struct RecordSchema<Zone> { static const Schema<Zone>& get(); };
template <class R>
struct RecordSchema;

namespace detail {
template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using record = R;
  using type = T;
};
}  // namespace detail

// One row of a record's table: `field<&Zone::name>("name", kRequired)`; K names another reader.
inline constexpr bool kRequired = true;
inline constexpr bool kDefaulted = false;

template <auto M, class K = Kind<typename detail::MemberOf<decltype(M)>::type>>
constexpr Field<typename detail::MemberOf<decltype(M)>::record> field(std::string_view key,
                                                                      bool required) {
  using R = typename detail::MemberOf<decltype(M)>::record;
  return Field<R>{
      key,
      required,
      [](TextReader& r, R& rec) { return K::text(r, rec.*M); },
      [](const Value& v, R& rec, std::string& error) { return K::value(v, rec.*M, error); },
      [](const R& rec) { return K::to_value(rec.*M); },
  };
}

template <class R>
struct RecordKind {
  static bool text(TextReader& r, R& out) {
    const Schema<R>& s = RecordSchema<R>::get();
    return read_container_text(
        r, s.expected, [&] { return text_seq(r, s, out); }, [&] { return text_map(r, s, out); });
  }

  static bool value(const Value& v, R& out, std::string& error) {
    const Schema<R>& s = RecordSchema<R>::get();
    R rec = s.defaults();
    if (v.is_object()) {
      std::vector<bool> met(s.fields.size(), false);
      for (const Member* m : members_in_key_order(v.as_object())) {
        std::size_t i = find(s, m->key);
        if (i == s.fields.size()) continue;
        if (!s.fields[i].value(m->value, rec, error)) return false;
        met[i] = true;
      }
      if (!check_required(
              s, [&](std::size_t i) { return bool(met[i]); }, error))
        return false;
    } else if (v.is_array()) {
      const Array& items = v.as_array();
      for (std::size_t i = 0; i < s.fields.size(); ++i) {
        if (i >= items.size()) {
          if (s.fields[i].required) return (error = invalid_length(i, s.expected_array)), false;
          continue;
        }
        if (!s.fields[i].value(items[i], rec, error)) return false;
      }
      if (items.size() > s.fields.size()) {
        error = invalid_length(items.size(), "fewer elements in array");
        return false;
      }
    } else {
      error = invalid_type(v, s.expected);
      return false;
    }
    out = std::move(rec);
    return true;
  }

  static Value to_value(const R& rec) {
    const Schema<R>& s = RecordSchema<R>::get();
    Object members;
    members.reserve(s.fields.size());
    for (const Field<R>& f : s.fields)
      members.push_back(Member{std::string(f.key), f.write(rec), {}});
    return Value::object(std::move(members));
  }

 private:
  static std::size_t find(const Schema<R>& s, std::string_view key) {
    std::size_t i = 0;
    while (i < s.fields.size() && s.fields[i].key != key) ++i;
    return i;
  }

  template <class Met>
  static bool check_required(const Schema<R>& s, Met&& met, std::string& error) {
    for (std::size_t i = 0; i < s.fields.size(); ++i) {
      if (s.fields[i].required && !met(i)) {
        error = "missing field `" + std::string(s.fields[i].key) + "`";
        return false;
      }
    }
    return true;
  }

  // The text readers fill `out` in place (its strings keep their room when it is read again);
  // after a failure it holds a partial record, which no caller keeps.
  static bool text_map(TextReader& r, const Schema<R>& s, R& out) {
    if (s.fields.size() > 64) throw std::logic_error("a record of more than 64 fields");
    const R defaults = s.defaults();
    R& rec = out;
    rec = defaults;
    std::uint64_t met = 0;
    bool first = true;
    std::string key;
    for (;;) {
      auto step = r.map_next_key(first, key);
      if (step == TextReader::Step::End) break;
      if (step == TextReader::Step::Fail) return false;
      std::size_t i = find(s, key);
      if (i == s.fields.size()) {
        if (!r.parse_object_colon()) return false;
        if (s.unknown == UnknownValues::parsed) {
          Value ignored;
          if (!parse_value(r, ignored)) return false;
        } else if (!r.ignore_value()) {
          return false;
        }
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (met & bit) return r.fail_message("duplicate field `" + key + "`");
      if (!r.parse_object_colon() || !s.fields[i].text(r, rec)) return false;
      met |= bit;
    }
    std::string error;
    if (!check_required(
            s, [&](std::size_t i) { return (met >> i) & 1; }, error))
      return r.fail_message(std::move(error));
    return true;
  }

  static bool text_seq(TextReader& r, const Schema<R>& s, R& out) {
    const R defaults = s.defaults();
    R& rec = out;
    rec = defaults;
    bool first = true;
    for (std::size_t i = 0; i < s.fields.size(); ++i) {
      auto step = r.seq_next(first);
      if (step == TextReader::Step::Fail) return false;
      if (step == TextReader::Step::End) {
        if (s.fields[i].required) return r.fail_message(invalid_length(i, s.expected_array));
        continue;
      }
      if (!s.fields[i].text(r, rec)) return false;
    }
    return true;
  }
};

template <class R>
requires requires { RecordSchema<R>::get(); }
struct Kind<R> : RecordKind<R> {};

// ---- entry points -----------------------------------------------------------------------------------

// The whole text holds one T; only blanks may follow it.
template <class T, class K = Kind<T>>
Result<T> read_text(std::string_view text) {
  TextReader r(text);
  T out{};
  if (!K::text(r, out) || !r.end()) return fail(r.fault_text());
  return out;
}

template <class T, class K = Kind<T>>
Result<T> read_value(const Value& v) {
  T out{};
  std::string error;
  if (!K::value(v, out, error)) return fail(std::move(error));
  return out;
}

template <class T, class K = Kind<T>>
Value write_value(const T& v) {
  return K::to_value(v);
}

}  // namespace harbix::json
