// The readers of page arguments: each reads the value of a member that is there (the key lookup,
// and "absent" for optional arguments, are the dispatcher's) and names itself for
// --dump-commands.
#include "main/dispatcher.h"

#include "core/json/readers.h"

namespace harbix::main::readers {

namespace {

template <class T>
ArgValue as_arg(T v) {
  return ArgValue(std::in_place_type<T>, std::move(v));
}

template <class T>
ArgValue as_arg(std::optional<T> v) {
  if (!v) return ArgValue(std::in_place_type<std::monostate>);
  return ArgValue(std::in_place_type<T>, std::move(*v));
}

template <class T, Result<T> (*read)(const json::Value&)>
Result<ArgValue> with(const json::Value& v) {
  auto r = read(v);
  if (!r) return std::move(r).take_error();
  return as_arg(std::move(r).value());
}

// The optional readers take the member's value by pointer (nullptr: absent).
template <class T, Result<std::optional<T>> (*read)(const json::Value*)>
Result<ArgValue> with_present(const json::Value& v) {
  auto r = read(&v);
  if (!r) return std::move(r).take_error();
  return as_arg(std::move(r).value());
}

Result<ArgValue> read_optional_text(const json::Value& v) {
  if (v.is_null()) return ArgValue(std::in_place_type<std::monostate>);
  return with<std::string, &json::read_string>(v);
}

}  // namespace

const ArgReader text{"text", false, &with<std::string, &json::read_string>};
const ArgReader optional_text{"optional text", true, &read_optional_text};
const ArgReader f64{"f64", false, &with<double, &json::read_f64>};
const ArgReader f32{"f32", false, &with<float, &json::read_f32>};
const ArgReader boolean{"bool", false, &with<bool, &json::read_bool>};
const ArgReader text_list{"list of text", false,
                          &with<std::vector<std::string>, &json::read_strings>};
const ArgReader optional_count{"optional count", true,
                               &with_present<std::uint64_t, &json::read_optional_count>};
const ArgReader optional_conflict_strategy{
    "optional ConflictStrategy", true,
    &with_present<config::ConflictStrategy, &config::read_optional_conflict_strategy>};
const ArgReader optional_classify_strategy{
    "optional ClassifyStrategy", true,
    &with_present<config::ClassifyStrategy, &config::read_optional_classify_strategy>};
const ArgReader zone_list{"list of Zone", false,
                          &with<std::vector<config::Zone>, &config::read_zones>};
const ArgReader watch_task{"WatchTask", false, &with<config::WatchTask, &config::read_watch_task>};
const ArgReader general_settings{
    "GeneralSettings", false, &with<config::GeneralSettings, &config::read_general_settings>};
const ArgReader theme{"Theme", false, &with<config::Theme, &config::read_theme>};

}  // namespace harbix::main::readers
