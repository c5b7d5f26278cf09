// Reading a page message: texts keep their full length (a NUL inside a command name is part of
// the name), and a raw-bytes body arrives in whichever form WebKit's message conversion gives it.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "platform/internal_gtk.h"

namespace harbix::platform {
namespace {

constexpr const char* kBadBytes = "malformed bytes body";

JSCValuePtr member(JSCValue* object, const char* name) {
  return JSCValuePtr(jsc_value_object_get_property(object, name));
}

bool absent(JSCValue* v) { return !v || jsc_value_is_undefined(v); }

std::optional<std::string> text_of(JSCValue* v) {
  if (!v || !jsc_value_is_string(v)) return std::nullopt;
  GBytesPtr bytes(jsc_value_to_string_as_bytes(v));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return data ? std::string(data, size) : std::string();
}

std::optional<std::uint8_t> byte_of(JSCValue* v) {
  if (!v || !jsc_value_is_number(v)) return std::nullopt;
  const double d = jsc_value_to_double(v);
  if (!(d >= 0 && d <= 255) || std::floor(d) != d) return std::nullopt;
  return static_cast<std::uint8_t>(d);
}

// Elements 0 .. count-1 of an array or an index-keyed object, each a byte.
Result<std::vector<std::uint8_t>> indexed_bytes(JSCValue* v, std::size_t count) {
  std::vector<std::uint8_t> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    JSCValuePtr element(jsc_value_object_get_property_at_index(v, static_cast<guint>(i)));
    const auto b = byte_of(element.get());
    if (!b) return fail(kBadBytes);
    out.push_back(*b);
  }
  return out;
}

Result<std::vector<std::uint8_t>> bytes_of(JSCValue* v) {
  if (jsc_value_is_typed_array(v)) {
    gsize length = 0;
    const auto* data =
        static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(v, &length));
    return std::vector<std::uint8_t>(data, data + length);
  }
  if (jsc_value_is_array_buffer(v)) {
    gsize length = 0;
    const auto* data = static_cast<const std::uint8_t*>(jsc_value_array_buffer_get_data(v, &length));
    return std::vector<std::uint8_t>(data, data + length);
  }
  if (jsc_value_is_array(v)) {
    auto length = member(v, "length");
    const double n = length && jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : -1;
    if (!(n >= 0)) return fail(kBadBytes);
    return indexed_bytes(v, static_cast<std::size_t>(n));
  }
  if (jsc_value_is_object(v)) {
    // WebKit hands a posted Uint8Array over as a plain object keyed "0", "1", ...: as many
    // own keys as indices, and every index from 0 present, so the keys are exactly those.
    GStrvPtr keys(jsc_value_object_enumerate_properties(v));
    const std::size_t count = keys ? g_strv_length(keys.get()) : 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!jsc_value_object_has_property(v, std::to_string(i).c_str())) return fail(kBadBytes);
    }
    return indexed_bytes(v, count);
  }
  return fail(kBadBytes);
}

}  // namespace

Result<BridgeMessage> read_bridge_message(JSCValue* message) {
  if (!message || !jsc_value_is_object(message)) return fail("a bridge message is an object");
  BridgeMessage m;
  m.kind = text_of(member(message, "kind").get()).value_or("");
  if (auto id = member(message, "id"); id && jsc_value_is_number(id.get())) {
    m.id = jsc_value_to_double(id.get());
  }
  m.cmd = text_of(member(message, "cmd").get());
  m.args = text_of(member(message, "args").get());
  if (!m.args) {
    auto bytes = member(message, "bytes");
    if (!absent(bytes.get())) {
      auto read = bytes_of(bytes.get());
      if (read) {
        m.bytes = std::move(read).value();
      } else {
        m.malformed_bytes = true;
      }
    }
  }
  return m;
}

}  // namespace harbix::platform
