// The record readers on arbitrary text, from both sources: they never crash, every failure has a
// text, and a record that reads is written and read back equal (the settings file's round trip).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/records.h"
#include "core/json/json.h"
#include "core/json/readers.h"

using namespace harbix;
using namespace harbix::config;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

template <class T>
void round_trip(const Result<T>& r, Result<T> (*read_value)(const json::Value&)) {
  if (!r) {
    require(!r.error().empty());
    return;
  }
  json::Value written = to_json(*r);
  auto again = read_value(written);
  require(again.ok() && *again == *r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto config = read_app_config_text(text);
  if (config) {
    // What a start reads, the next start reads back equal from the saved pretty text.
    auto again = read_app_config_text(json::write_pretty(to_json(*config)));
    require(again.ok() && *again == *config);
  } else {
    require(!config.error().empty());
  }
  round_trip(read_zone_text(text), read_zone);
  round_trip(read_watch_task_text(text), read_watch_task);
  round_trip(read_theme_text(text), read_theme);
  round_trip(read_general_settings_text(text), read_general_settings);
  (void)read_zones_text(text);

  auto v = json::parse(text);
  if (!v) return 0;
  round_trip(read_zone(*v), read_zone);
  round_trip(read_watch_task(*v), read_watch_task);
  round_trip(read_theme(*v), read_theme);
  round_trip(read_general_settings(*v), read_general_settings);
  round_trip(read_app_config(*v), read_app_config);
  (void)read_zones(*v);
  (void)read_optional_classify_strategy(&*v);
  (void)read_optional_conflict_strategy(&*v);
  (void)json::read_string(*v);
  (void)json::read_bool(*v);
  (void)json::read_f64(*v);
  (void)json::read_f32(*v);
  (void)json::read_strings(*v);
  (void)json::read_optional_count(&*v);
  return 0;
}
