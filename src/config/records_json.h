// The JSON readers of the shared records and strategies, for modules that read them as fields
// of their own records or lists (json::Kind / json::RecordSchema specialisations).
#pragma once

#include "config/records.h"
#include "core/json/record.h"

namespace harbix::json {

// The two strategies: a name, or an object with one member NAME: null.
template <class E>
struct StrategyKind {
  static bool text(TextReader& r, E& out);
  static bool value(const Value& v, E& out, std::string& error);
  static Value to_value(E e);
};

template <>
struct Kind<config::ClassifyStrategy> : StrategyKind<config::ClassifyStrategy> {};
template <>
struct Kind<config::ConflictStrategy> : StrategyKind<config::ConflictStrategy> {};

template <>
struct RecordSchema<config::Zone> {
  static const Schema<config::Zone>& get();
};
template <>
struct RecordSchema<config::WatchTask> {
  static const Schema<config::WatchTask>& get();
};
template <>
struct RecordSchema<config::Theme> {
  static const Schema<config::Theme>& get();
};
template <>
struct RecordSchema<config::GeneralSettings> {
  static const Schema<config::GeneralSettings>& get();
};
template <>
struct RecordSchema<config::AppConfig> {
  static const Schema<config::AppConfig>& get();
};

}  // namespace harbix::json
