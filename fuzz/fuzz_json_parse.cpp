// The parser on arbitrary bytes: it never crashes, and what it accepts is written and read back
// unchanged, compact and pretty, in text order and in the argument form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/json.h"

using namespace harbix;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void describe_all(const json::Value& v) {
  (void)json::describe(v);
  if (v.is_array()) {
    for (const auto& item : v.as_array()) describe_all(item);
  } else if (v.is_object()) {
    for (const auto& m : v.as_object()) describe_all(m.value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::parse(text);
  if (!v) {
    require(!v.error().empty());
    return 0;
  }
  describe_all(*v);
  for (const std::string& written : {json::write_compact(*v), json::write_pretty(*v)}) {
    auto back = json::parse(written);
    require(back.ok());
    require(*back == *v);
  }
  json::Value arg = json::to_argument_form(*v);
  auto arg_back = json::parse(json::write_compact(arg));
  require(arg_back.ok() && json::to_argument_form(*arg_back) == arg);
  return 0;
}
