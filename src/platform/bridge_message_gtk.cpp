// Reading a page message: texts keep their full length (a NUL inside a command name is part of
// the name) and are checked to be valid Unicode; a raw-bytes body arrives as Base64 text from the
// page's bridge, or in whichever form WebKit's message conversion gives a posted value.
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/internal_gtk.h"

namespace harbix::platform {
namespace {

constexpr const char* kBadBytes = "malformed bytes body";
constexpr const char* kBytesTooLarge = "bytes body too large";

JSCValuePtr member(JSCValue* object, const char* name) {
  return JSCValuePtr(jsc_value_object_get_property(object, name));
}

bool absent(JSCValue* v) { return !v || jsc_value_is_undefined(v); }

std::string utf8_of(JSCValue* v) {
  GBytesPtr bytes(jsc_value_to_string_as_bytes(v));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return data ? std::string(data, size) : std::string();
}

// UTF-16 units of valid UTF-8: one per sequence, two for those of four bytes.
double utf16_length(std::string_view utf8) {
  double n = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

struct Text {
  std::string value;
  bool well_formed = true;
};

std::optional<Text> text_of(JSCValue* v) {
  if (!v || !jsc_value_is_string(v)) return std::nullopt;
  Text t{utf8_of(v)};
  // The conversion stops at a lone surrogate, so a text shorter than the string holds one; it is
  // then read again with U+FFFD in its place, for the refusal that names it.
  JSCValuePtr length(jsc_value_object_get_property(v, "length"));
  if (!length || !jsc_value_is_number(length.get()) ||
      jsc_value_to_double(length.get()) != utf16_length(t.value)) {
    t.well_formed = false;
    JSCValuePtr whole(jsc_value_object_invoke_method(v, "toWellFormed", G_TYPE_NONE));
    if (whole && jsc_value_is_string(whole.get())) t.value = utf8_of(whole.get());
  }
  return t;
}

std::optional<std::string> plain_text_of(JSCValue* v) {
  auto t = text_of(v);
  if (!t || !t->well_formed) return std::nullopt;
  return std::move(t->value);
}

// Strict Base64 (standard alphabet, padded), decoded in one call.
Result<std::vector<std::uint8_t>> base64_bytes(JSCValue* v) {
  auto text = plain_text_of(v);
  if (!text) return fail(kBadBytes);
  if (text->size() > (kMaxBridgeBody + 2) / 3 * 4) return fail(kBytesTooLarge);
  if (text->size() % 4 != 0) return fail(kBadBytes);
  for (std::size_t i = 0; i < text->size(); ++i) {
    const char c = (*text)[i];
    const bool digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '+' || c == '/';
    const bool last_two = i + 2 >= text->size();
    const bool padding = c == '=' && last_two && (i + 1 == text->size() || (*text)[i + 1] == '=');
    if (!digit && !padding) return fail(kBadBytes);
  }
  gsize length = 0;
  std::unique_ptr<guchar, decltype(&g_free)> data(g_base64_decode(text->c_str(), &length), g_free);
  if (length > kMaxBridgeBody) return fail(kBytesTooLarge);
  return std::vector<std::uint8_t>(data.get(), data.get() + length);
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
  if (jsc_value_is_string(v)) return base64_bytes(v);
  if (jsc_value_is_typed_array(v)) {
    gsize length = 0;
    const auto* data = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(v, &length));
    if (length > kMaxBridgeBody) return fail(kBytesTooLarge);
    return std::vector<std::uint8_t>(data, data + length);
  }
  if (jsc_value_is_array_buffer(v)) {
    gsize length = 0;
    const auto* data = static_cast<const std::uint8_t*>(
        jsc_value_array_buffer_get_data(v, &length));
    if (length > kMaxBridgeBody) return fail(kBytesTooLarge);
    return std::vector<std::uint8_t>(data, data + length);
  }
  if (jsc_value_is_array(v)) {
    auto length = member(v, "length");
    const double n = length && jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get())
                                                                 : -1;
    if (!(n >= 0)) return fail(kBadBytes);
    if (n > kMaxBridgeBody) return fail(kBytesTooLarge);
    return indexed_bytes(v, static_cast<std::size_t>(n));
  }
  if (jsc_value_is_object(v)) {
    // WebKit hands a posted Uint8Array over as a plain object keyed "0", "1", ...: as many
    // own keys as indices, and every index from 0 present, so the keys are exactly those. One
    // more index than the limit is looked for before the keys are listed.
    if (jsc_value_object_has_property(v, std::to_string(kMaxBridgeBody).c_str()))
      return fail(kBytesTooLarge);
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
  m.kind = plain_text_of(member(message, "kind").get()).value_or("");
  if (auto id = member(message, "id"); id && jsc_value_is_number(id.get())) {
    m.id = jsc_value_to_double(id.get());
  }
  if (auto cmd = text_of(member(message, "cmd").get())) {
    m.cmd = std::move(cmd->value);
    m.ill_formed = !cmd->well_formed;
  }
  if (auto args = text_of(member(message, "args").get())) {
    m.args = std::move(args->value);
    m.ill_formed = m.ill_formed || !args->well_formed;
    m.too_large = m.args->size() > kMaxBridgeBody;
  }
  if (!m.args) {
    auto bytes = member(message, "bytes");
    if (!absent(bytes.get())) {
      auto read = bytes_of(bytes.get());
      if (read) {
        m.bytes = std::move(read).value();
      } else if (read.error() == kBytesTooLarge) {
        m.too_large = true;
      } else {
        m.malformed_bytes = true;
      }
    }
  }
  return m;
}

}  // namespace harbix::platform
