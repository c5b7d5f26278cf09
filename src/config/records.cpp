/*
 * Maps the two strategy enums to and from names, gives the defaults and built-in themes, and
 * defines the record tables through which each settings record is read and written. The name
 * arrays' positions are the enum values, used both by name_of and the from_name readers and by
 * StrategyKind, so reordering an array changes what each saved setting means. Each schema marks
 * keys required or defaulted and gives a factory whose values a defaulted field keeps when its key
 * is absent; AppConfig's factory is absent_defaults, the function default_config also starts from.
 */
#include "config/records.h"

#include <array>

#include "config/records_json.h"
#include "harbix/build_config.h"

namespace harbix::config {

namespace {

// Position i is enumerator i: the casts in both directions need the enumerators to run 0 to 4 in
// this order.
constexpr std::array<std::string_view, 5> kClassifyNames = {"flat", "date_full", "date_month",
                                                            "category_only", "date_category"};
// Positions 0 to 2 are the ConflictStrategy enumerators in this order.
constexpr std::array<std::string_view, 3> kConflictNames = {"rename", "overwrite", "skip"};

// A linear search; an unknown name fails with unknown_variant's text, which is given the name and
// the whole list. Example: "date_month" is found at 2 and becomes enumerator 2.
template <class E, std::size_t N>
Result<E> enum_from_name(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return fail(json::unknown_variant(name, names));
}

}  // namespace

std::string_view name_of(ClassifyStrategy s) {
  // at() throws std::out_of_range for a value past the table instead of reading beyond it.
  return kClassifyNames.at(static_cast<std::size_t>(s));
}
std::string_view name_of(ConflictStrategy s) {
  return kConflictNames.at(static_cast<std::size_t>(s));
}

Result<ClassifyStrategy> classify_from_name(std::string_view name) {
  return enum_from_name<ClassifyStrategy>(name, kClassifyNames);
}
Result<ConflictStrategy> conflict_from_name(std::string_view name) {
  return enum_from_name<ConflictStrategy>(name, kConflictNames);
}
Result<ClassifyStrategy> read_classify_strategy(const json::Value& v) {
  return json::read_value<ClassifyStrategy>(v);
}
Result<ConflictStrategy> read_conflict_strategy(const json::Value& v) {
  return json::read_value<ConflictStrategy>(v);
}
// A missing key is no value, as null is.
Result<std::optional<ClassifyStrategy>> read_optional_classify_strategy(const json::Value* v) {
  if (v == nullptr) return std::optional<ClassifyStrategy>();
  return json::read_value<std::optional<ClassifyStrategy>>(*v);
}
Result<std::optional<ConflictStrategy>> read_optional_conflict_strategy(const json::Value* v) {
  if (v == nullptr) return std::optional<ConflictStrategy>();
  return json::read_value<std::optional<ConflictStrategy>>(*v);
}

// ---- defaults and presets -----------------------------------------------------------------------

namespace {

Theme make_theme(const char* id, const char* name, const char* accent, const char* glow,
                 const char* tint, const char* text) {
  // Each preset is marked builtin; a theme read without that key gets false from its schema's
  // factory.
  return Theme{id, name, true, accent, glow, tint, text};
}

// The values every key takes when the settings text lacks it.
AppConfig absent_defaults() {
  // The help contacts come from the build configuration; the other keys keep AppConfig's own
  // initial values.
  AppConfig c;
  c.theme_id = "preset-cyan";
  c.help_qq = std::string(build::default_help_qq);
  c.help_email = std::string(build::default_help_email);
  c.help_website = std::string(build::default_help_website);
  return c;
}

}  // namespace

// Built anew on each call; default_theme takes the first, preset-cyan, the same id absent_defaults
// gives theme_id.
std::vector<Theme> builtin_themes() {
  return {
      make_theme("preset-cyan", "青蓝", "rgba(103,232,249,0.85)", "rgba(103,232,249,0.55)",
                 "rgba(8,11,22,0.82)", "rgba(255,255,255,0.92)"),
      make_theme("preset-violet", "帕热紫", "rgba(192,132,252,0.90)", "rgba(168,85,247,0.55)",
                 "rgba(20,12,32,0.84)", "rgba(247,237,255,0.94)"),
      make_theme("preset-amber", "暖琥珀", "rgba(251,191,36,0.92)", "rgba(245,158,11,0.55)",
                 "rgba(28,18,12,0.84)", "rgba(254,243,199,0.94)"),
  };
}

Theme default_theme() { return builtin_themes().front(); }

AppConfig AppConfig::default_config() {
  // Starts from absent_defaults and then fills the required keys too, so a fresh config has a
  // value for each key, with two enabled zones with empty target paths and flat filing.
  AppConfig c = absent_defaults();
  c.theme = "auto";
  c.opacity = 0.9f;
  c.zones = {
      Zone{"zone-1", "文件夹 1", "", "blue", "\xF0\x9F\x93\x81", "rename", true,
           ClassifyStrategy::flat},
      Zone{"zone-2", "文件夹 2", "", "green", "\xF0\x9F\x93\x82", "rename", true,
           ClassifyStrategy::flat},
  };
  return c;
}

// ---- reading --------------------------------------------------------------------------------------

Result<Zone> read_zone(const json::Value& v) { return json::read_value<Zone>(v); }
Result<std::vector<Zone>> read_zones(const json::Value& v) {
  return json::read_value<std::vector<Zone>>(v);
}
Result<WatchTask> read_watch_task(const json::Value& v) { return json::read_value<WatchTask>(v); }
Result<Theme> read_theme(const json::Value& v) { return json::read_value<Theme>(v); }
Result<GeneralSettings> read_general_settings(const json::Value& v) {
  return json::read_value<GeneralSettings>(v);
}
// The value readers take parsed JSON and the text readers parse first; both go through the schemas
// below.
Result<AppConfig> read_app_config(const json::Value& v) { return json::read_value<AppConfig>(v); }

Result<AppConfig> read_app_config_text(std::string_view text) {
  return json::read_text<AppConfig>(text);
}
Result<Zone> read_zone_text(std::string_view text) { return json::read_text<Zone>(text); }
Result<std::vector<Zone>> read_zones_text(std::string_view text) {
  return json::read_text<std::vector<Zone>>(text);
}
Result<WatchTask> read_watch_task_text(std::string_view text) {
  return json::read_text<WatchTask>(text);
}
Result<Theme> read_theme_text(std::string_view text) { return json::read_text<Theme>(text); }
Result<GeneralSettings> read_general_settings_text(std::string_view text) {
  return json::read_text<GeneralSettings>(text);
}

// ---- writing ------------------------------------------------------------------------------------

json::Value to_json(ClassifyStrategy s) { return json::write_value(s); }
// Writing goes through the same schemas as reading.
json::Value to_json(const Zone& z) { return json::write_value(z); }
json::Value to_json(const WatchTask& t) { return json::write_value(t); }
json::Value to_json(const Theme& t) { return json::write_value(t); }
json::Value to_json(const GeneralSettings& g) { return json::write_value(g); }
json::Value to_json(const AppConfig& c) { return json::write_value(c); }

}  // namespace harbix::config

// ---- the record tables -------------------------------------------------------------------------------

namespace harbix::json {

using namespace harbix::config;

namespace {
// Overloads chosen by a null pointer of the enum type, so StrategyKind<E> finds its name table at
// compile time.
constexpr std::span<const std::string_view> names_of(ClassifyStrategy*) { return kClassifyNames; }
constexpr std::span<const std::string_view> names_of(ConflictStrategy*) { return kConflictNames; }
}  // namespace

template <class E>
bool StrategyKind<E>::text(TextReader& r, E& out) {
  std::size_t i = 0;
  // out is written only after a name is matched, so on false it is left as it was.
  if (!read_unit_enum_text(r, names_of(static_cast<E*>(nullptr)), i)) return false;
  out = static_cast<E>(i);
  return true;
}

template <class E>
bool StrategyKind<E>::value(const Value& v, E& out, std::string& error) {
  std::size_t i = 0;
  if (!read_unit_enum_value(v, names_of(static_cast<E*>(nullptr)), i, error)) return false;
  out = static_cast<E>(i);
  return true;
}

template <class E>
Value StrategyKind<E>::to_value(E e) {
  // Writes the name at the enum's index, from the same table the readers use, so a value reads
  // back unchanged.
  return Value::string(
      std::string(names_of(static_cast<E*>(nullptr))[static_cast<std::size_t>(e)]));
}

// The member definitions are only in this file, so other files can use StrategyKind only for these
// two enums.
template struct StrategyKind<ClassifyStrategy>;
template struct StrategyKind<ConflictStrategy>;

const Schema<Zone>& RecordSchema<Zone>::get() {
  static const Field<Zone> fields[] = {
      field<&Zone::id>("id", kRequired),
      field<&Zone::name>("name", kRequired),
      field<&Zone::target_path>("target_path", kRequired),
      field<&Zone::color>("color", kRequired),
      field<&Zone::icon>("icon", kRequired),
      field<&Zone::conflict_strategy>("conflict_strategy", kRequired),
      field<&Zone::enabled>("enabled", kRequired),
      field<&Zone::classify_strategy>("classify_strategy", kDefaulted),
  };
  // A zone read without classify_strategy keeps flat from here; each other Zone key must be
  // present.
  static const Schema<Zone> schema{"Zone", fields, [] {
                                     Zone z;
                                     z.classify_strategy = ClassifyStrategy::flat;
                                     return z;
                                   }};
  return schema;
}

const Schema<WatchTask>& RecordSchema<WatchTask>::get() {
  static const Field<WatchTask> fields[] = {
      field<&WatchTask::id>("id", kRequired),
      field<&WatchTask::watch_path>("watch_path", kRequired),
      field<&WatchTask::target_root>("target_root", kRequired),
      field<&WatchTask::enabled>("enabled", kRequired),
      field<&WatchTask::keep_original>("keep_original", kDefaulted),
      field<&WatchTask::classify_strategy>("classify_strategy", kDefaulted),
  };
  // A watch task without classify_strategy gets date_full, unlike a zone's flat, and without
  // keep_original gets false.
  static const Schema<WatchTask> schema{"WatchTask", fields, [] {
                                          WatchTask t;
                                          t.keep_original = false;
                                          t.classify_strategy = ClassifyStrategy::date_full;
                                          return t;
                                        }};
  return schema;
}

const Schema<Theme>& RecordSchema<Theme>::get() {
  static const Field<Theme> fields[] = {
      field<&Theme::id>("id", kRequired),
      field<&Theme::name>("name", kRequired),
      field<&Theme::builtin>("builtin", kDefaulted),
      field<&Theme::accent>("accent", kRequired),
      field<&Theme::glow>("glow", kRequired),
      field<&Theme::tint>("tint", kRequired),
      field<&Theme::text>("text", kRequired),
  };
  // A custom theme saved without builtin reads as not built in.
  static const Schema<Theme> schema{"Theme", fields, [] {
                                      Theme t;
                                      t.builtin = false;
                                      return t;
                                    }};
  return schema;
}

const Schema<GeneralSettings>& RecordSchema<GeneralSettings>::get() {
  static const Field<GeneralSettings> fields[] = {
      field<&GeneralSettings::notify_on_success>("notify_on_success", kRequired),
      field<&GeneralSettings::auto_update>("auto_update", kRequired),
      field<&GeneralSettings::auto_launch>("auto_launch", kRequired),
      field<&GeneralSettings::transparent_mode>("transparent_mode", kDefaulted),
      field<&GeneralSettings::telemetry_enabled>("telemetry_enabled", kDefaulted),
      field<&GeneralSettings::onboarding_completed>("onboarding_completed", kDefaulted),
      field<&GeneralSettings::help_qq>("help_qq", kDefaulted),
      field<&GeneralSettings::help_email>("help_email", kDefaulted),
      field<&GeneralSettings::help_website>("help_website", kDefaulted),
  };
  static const Schema<GeneralSettings> schema{"GeneralSettings", fields, [] {
                                                GeneralSettings g;
                                                g.transparent_mode = true;
                                                g.telemetry_enabled = true;
                                                g.onboarding_completed = false;
                                                // Without their keys, transparent mode and telemetry
                                                // read as on and onboarding as not completed.
                                                return g;  // the three help texts: empty
                                              }};
  return schema;
}

// theme, opacity, auto_launch, zones, notify_on_success and auto_update must be present; each
// other key may be absent.
const Schema<AppConfig>& RecordSchema<AppConfig>::get() {
  static const Field<AppConfig> fields[] = {
      field<&AppConfig::theme>("theme", kRequired),
      // Mended: a 32-bit float that would become infinite is refused, since it would be written
      // back as null and the next start could not read the file.
      field<&AppConfig::opacity, FiniteF32>("opacity", kRequired),
      field<&AppConfig::auto_launch>("auto_launch", kRequired),
      field<&AppConfig::zones>("zones", kRequired),
      field<&AppConfig::notify_on_success>("notify_on_success", kRequired),
      field<&AppConfig::auto_update>("auto_update", kRequired),
      field<&AppConfig::watch_tasks>("watch_tasks", kDefaulted),
      field<&AppConfig::transparent_mode>("transparent_mode", kDefaulted),
      field<&AppConfig::theme_id>("theme_id", kDefaulted),
      field<&AppConfig::custom_themes>("custom_themes", kDefaulted),
      field<&AppConfig::main_window_size>("main_window_size", kDefaulted),
      field<&AppConfig::kivel_idle_opacity, FiniteF32>("kivel_idle_opacity", kDefaulted),
      field<&AppConfig::telemetry_enabled>("telemetry_enabled", kDefaulted),
      field<&AppConfig::onboarding_completed>("onboarding_completed", kDefaulted),
      field<&AppConfig::help_qq>("help_qq", kDefaulted),
      field<&AppConfig::help_email>("help_email", kDefaulted),
      field<&AppConfig::help_website>("help_website", kDefaulted),
  };
  // Absent keys take absent_defaults' values: a text without theme_id reads as preset-cyan and one
  // without the help keys gets the build's contacts, while default_config's values such as opacity
  // 0.9 play no part in reading.
  static const Schema<AppConfig> schema{"AppConfig", fields, absent_defaults};
  return schema;
}

}  // namespace harbix::json
