// Readers of single command arguments from a parsed value, with the texts the pages expect
// ("invalid type: integer `5`, expected a string", ...). The dispatcher wraps each text in its
// own argument error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/result.h"

namespace harbix::json {

Result<std::string> read_string(const Value& v);
Result<bool> read_bool(const Value& v);
Result<double> read_f64(const Value& v);  // any number
Result<float> read_f32(const Value& v);   // any number, narrowed; beyond the range: infinity
Result<std::vector<std::string>> read_strings(const Value& v);
// nullptr (key absent) and null are no value; otherwise a whole number from 0 to 2^64-1.
Result<std::optional<std::uint64_t>> read_optional_count(const Value* v);

}  // namespace harbix::json
