/*
 * Turns the framework's four window-event payloads into JSON by giving each payload type a record
 * schema in the json library. Each `to_json` hands its object to `json::write_value`, which reads
 * that type's schema. The two drag payloads nest `DropPosition`, so its schema is also used for
 * their `position` fields.
 */
#include "platform/window_events.h"

#include "core/json/record.h"

// The payloads' tables; they are only written.
namespace harbix::json {

// The quoted names become the JSON keys, matching the key lists in the header, and every field is
// marked `kRequired`.
template <>
struct RecordSchema<platform::DropPosition> {
  static const Schema<platform::DropPosition>& get() {
    using platform::DropPosition;
    static const Field<DropPosition> fields[] = {
        field<&DropPosition::x>("x", kRequired),
        field<&DropPosition::y>("y", kRequired),
    };
    // These are function-local statics, so the C++ language builds each schema once, on its first
    // call, with thread-safe initialization.
    static const Schema<DropPosition> schema{"DropPosition", fields, [] { return DropPosition{}; }};
    return schema;
  }
};

template <>
struct RecordSchema<platform::DragOverPayload> {
  static const Schema<platform::DragOverPayload>& get() {
    using platform::DragOverPayload;
    static const Field<DragOverPayload> fields[] = {
        field<&DragOverPayload::position>("position", kRequired),
    };
    static const Schema<DragOverPayload> schema{"DragOverPayload", fields,
                                                [] { return DragOverPayload{}; }};
    return schema;
  }
};

template <>
struct RecordSchema<platform::DropPayload> {
  static const Schema<platform::DropPayload>& get() {
    using platform::DropPayload;
    static const Field<DropPayload> fields[] = {
        field<&DropPayload::paths>("paths", kRequired),
        field<&DropPayload::position>("position", kRequired),
    };
    static const Schema<DropPayload> schema{"DropPayload", fields, [] { return DropPayload{}; }};
    return schema;
  }
};

template <>
struct RecordSchema<platform::ResizedPayload> {
  static const Schema<platform::ResizedPayload>& get() {
    using platform::ResizedPayload;
    static const Field<ResizedPayload> fields[] = {
        field<&ResizedPayload::width, Count>("width", kRequired),
        field<&ResizedPayload::height, Count>("height", kRequired),
    };
    static const Schema<ResizedPayload> schema{"ResizedPayload", fields,
                                               [] { return ResizedPayload{}; }};
    return schema;
  }
};

}  // namespace harbix::json

namespace harbix::platform {

// These definitions come after the specializations above because a template specialization must be
// declared before the code that uses it for that type.
json::Value DropPosition::to_json() const { return json::write_value(*this); }
json::Value DragOverPayload::to_json() const { return json::write_value(*this); }
json::Value DropPayload::to_json() const { return json::write_value(*this); }
json::Value ResizedPayload::to_json() const { return json::write_value(*this); }

}  // namespace harbix::platform
