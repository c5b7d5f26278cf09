#include "platform/window_events.h"

namespace harbix::platform {

json::Value DropPosition::to_json() const {
  json::Object position;
  position.push_back({"x", json::Value::number(x), {}});
  position.push_back({"y", json::Value::number(y), {}});
  return json::Value::object(std::move(position));
}

json::Value DragOverPayload::to_json() const {
  json::Object o;
  o.push_back({"position", position.to_json(), {}});
  return json::Value::object(std::move(o));
}

json::Value DropPayload::to_json() const {
  json::Object o;
  json::Array list;
  for (const auto& p : paths) list.push_back(json::Value::string(p));
  o.push_back({"paths", json::Value::array(std::move(list)), {}});
  o.push_back({"position", position.to_json(), {}});
  return json::Value::object(std::move(o));
}

json::Value ResizedPayload::to_json() const {
  json::Object o;
  o.push_back({"width", json::Value::unsigned_integer(width), {}});
  o.push_back({"height", json::Value::unsigned_integer(height), {}});
  return json::Value::object(std::move(o));
}

}  // namespace harbix::platform
