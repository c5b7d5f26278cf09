/*
 * Defines each reader declared in readers.h as one call to read_value with the matching type.
 */
#include "core/json/readers.h"

#include "core/json/record.h"

namespace harbix::json {

Result<std::string> read_string(const Value& v) { return read_value<std::string>(v); }
Result<bool> read_bool(const Value& v) { return read_value<bool>(v); }
Result<double> read_f64(const Value& v) { return read_value<double>(v); }
Result<float> read_f32(const Value& v) { return read_value<float>(v); }
Result<std::vector<std::string>> read_strings(const Value& v) {
  return read_value<std::vector<std::string>>(v);
}

Result<std::optional<std::uint64_t>> read_optional_count(const Value* v) {
  // An absent key answers no value before read_value runs; a present value goes through Count,
  // which refuses negatives and every non-integer kind.
  if (v == nullptr) return std::optional<std::uint64_t>();
  return read_value<std::optional<std::uint64_t>, OptionalKind<std::uint64_t, Count>>(*v);
}

}  // namespace harbix::json
