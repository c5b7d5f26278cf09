// The records every part of Harbix shares, with their JSON forms.
//
// Each record reads from two sources with the same rules: JSON text (the settings file; failures
// end in " at line L column C") and a parsed value (command arguments; no position). Writing
// gives a json::Value, which the caller writes compact (answers) or pretty (the settings file).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/result.h"

namespace harbix::config {

// ---- enumerations ----------------------------------------------------------------------------

enum class ClassifyStrategy { flat, date_full, date_month, category_only, date_category };
enum class ConflictStrategy { rename, overwrite, skip };

std::string_view name_of(ClassifyStrategy s);
std::string_view name_of(ConflictStrategy s);
// Exact, case-sensitive; otherwise "unknown variant `X`, expected one of `flat`, ...".
Result<ClassifyStrategy> classify_from_name(std::string_view name);
Result<ConflictStrategy> conflict_from_name(std::string_view name);
// From a parsed value: a name, or an object with one member NAME: null.
Result<ClassifyStrategy> read_classify_strategy(const json::Value& v);
Result<ConflictStrategy> read_conflict_strategy(const json::Value& v);
// The optional strategy arguments: nullptr (key absent) and null are no value.
Result<std::optional<ClassifyStrategy>> read_optional_classify_strategy(const json::Value* v);
Result<std::optional<ConflictStrategy>> read_optional_conflict_strategy(const json::Value* v);

// ---- records ---------------------------------------------------------------------------------

struct Zone {
  std::string id;
  std::string name;
  std::string target_path;
  std::string color;
  std::string icon;
  std::string conflict_strategy;  // free text; only move_files interprets it
  bool enabled = true;
  ClassifyStrategy classify_strategy = ClassifyStrategy::flat;
  friend bool operator==(const Zone&, const Zone&) = default;
};

struct WatchTask {
  std::string id;
  std::string watch_path;
  std::string target_root;
  bool enabled = true;
  bool keep_original = false;
  ClassifyStrategy classify_strategy = ClassifyStrategy::date_full;
  friend bool operator==(const WatchTask&, const WatchTask&) = default;
};

struct Theme {
  std::string id;
  std::string name;
  bool builtin = false;
  std::string accent;
  std::string glow;
  std::string tint;
  std::string text;
  friend bool operator==(const Theme&, const Theme&) = default;
};

struct GeneralSettings {
  bool notify_on_success = true;
  bool auto_update = true;
  bool auto_launch = true;
  bool transparent_mode = true;
  bool telemetry_enabled = true;
  bool onboarding_completed = false;
  std::string help_qq;
  std::string help_email;
  std::string help_website;
  friend bool operator==(const GeneralSettings&, const GeneralSettings&) = default;
};

struct AppConfig {
  std::string theme;
  float opacity = 0.9f;
  bool auto_launch = true;
  std::vector<Zone> zones;
  bool notify_on_success = true;
  bool auto_update = true;
  std::vector<WatchTask> watch_tasks;
  bool transparent_mode = true;
  std::string theme_id;
  std::vector<Theme> custom_themes;
  std::optional<std::pair<double, double>> main_window_size;
  float kivel_idle_opacity = 0.55f;
  bool telemetry_enabled = true;
  bool onboarding_completed = false;
  std::string help_qq;
  std::string help_email;
  std::string help_website;

  // A new record: the two default zones, "preset-cyan", the build's support contacts. The
  // 32-bit floats are refused on reading when they would become infinite (written back they
  // would be null, which no later start could read).
  static AppConfig default_config();
  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

std::vector<Theme> builtin_themes();
Theme default_theme();

// ---- reading from a parsed value (command arguments) ------------------------------------------

Result<Zone> read_zone(const json::Value& v);
Result<std::vector<Zone>> read_zones(const json::Value& v);
Result<WatchTask> read_watch_task(const json::Value& v);
Result<Theme> read_theme(const json::Value& v);
Result<GeneralSettings> read_general_settings(const json::Value& v);
Result<AppConfig> read_app_config(const json::Value& v);

// ---- reading from JSON text (settings file; the whole text, only blanks may follow) ------------

Result<AppConfig> read_app_config_text(std::string_view text);
// The same rules for single records, for tests and tools.
Result<Zone> read_zone_text(std::string_view text);
Result<std::vector<Zone>> read_zones_text(std::string_view text);
Result<WatchTask> read_watch_task_text(std::string_view text);
Result<Theme> read_theme_text(std::string_view text);
Result<GeneralSettings> read_general_settings_text(std::string_view text);

// ---- writing ------------------------------------------------------------------------------------

json::Value to_json(ClassifyStrategy s);
json::Value to_json(const Zone& z);
json::Value to_json(const WatchTask& t);
json::Value to_json(const Theme& t);
json::Value to_json(const GeneralSettings& g);
json::Value to_json(const AppConfig& c);
template <class T>
json::Value to_json(const std::vector<T>& list) {
  json::Array a;
  a.reserve(list.size());
  for (const auto& item : list) a.push_back(to_json(item));
  return json::Value::array(std::move(a));
}

}  // namespace harbix::config
