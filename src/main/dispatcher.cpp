/*
 * Routes page command requests to the handler whose table entry has the exact name, and describes
 * that table as JSON. invoke_handler finds the entry and refuses it once the dispatcher is closed.
 * Otherwise it runs serve in the call, or on the task runtime. The task holds a shared_ptr to the
 * dispatcher so the dispatcher outlives it. serve wraps the request's respond callback in a Reply,
 * and turns a thrown exception into an error answer. Every copy of a Reply shares one answered
 * flag, so the first answer wins and later ones are dropped.
 */
#include "main/dispatcher.h"

#include <atomic>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "main/commands/texts.h"
#include "main/events.h"
#include "platform/permissions.h"

namespace harbix::main {

namespace {

// fmt::runtime is needed because the patterns are runtime string_views; a pattern whose
// placeholders do not match the arguments throws fmt::format_error here rather than failing to
// compile.
std::string format_text(std::string_view pattern, auto&&... args) {
  return fmt::format(fmt::runtime(pattern), std::forward<decltype(args)>(args)...);
}

// Values outside the four listed enumerators fall through to an empty name.
std::string_view native_name(Native n) {
  switch (n) {
    case Native::state: return "state";
    case Native::watcher: return "watcher";
    case Native::app: return "app";
    case Native::window: return "window";
  }
  return "";
}

}  // namespace

namespace detail {

// A byte body fails with the bytes-payload text. A JSON body that is not an object gives nullptr,
// the same as an absent key. The pointer aims into the request's body and is only valid while the
// request lives.
Result<const json::Value*> page_member(const platform::CommandRequest& request,
                                       std::string_view command, std::string_view key) {
  if (std::holds_alternative<std::vector<std::uint8_t>>(request.body))
    return fail(format_text(texts::kBytesPayload, command, key));
  const auto& body = std::get<json::Value>(request.body);
  return body.is_object() ? body.find(key) : nullptr;
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return format_text(texts::kMissingKey, command, key);
}

// Arguments go to the pattern in the order key, command, inner, unlike the command-then-key order
// of the helpers above.
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view inner) {
  return format_text(texts::kInvalidArgs, key, command, inner);
}

}  // namespace detail

json::Value to_answer(const json::Value& v) { return v; }
json::Value to_answer(const std::string& s) { return json::Value::string(s); }
// A float answers through float32 and a double through number, so the two widths stay distinct in
// the JSON.
json::Value to_answer(float f) { return json::Value::float32(f); }
json::Value to_answer(double d) { return json::Value::number(d); }

// Heap state behind every copy of a Reply, so a copy moved into a task shares the answered flag
// with the original.
struct Reply::Shared {
  std::function<void(bool, std::string)> respond;
  std::atomic<bool> answered{false};
};

Reply::Reply(std::function<void(bool ok, std::string json_text)> respond)
    : m_shared(std::make_shared<Shared>()) {
  m_shared->respond = std::move(respond);
}

void Reply::value(const json::Value& v) const {
  // exchange returns the old value: only the first caller sees false and answers. The flag is set
  // even when respond is empty, so the request still counts as answered.
  if (m_shared->answered.exchange(true)) return;
  if (m_shared->respond) m_shared->respond(true, json::write_compact(v));
}

void Reply::error(std::string_view text) const {
  if (m_shared->answered.exchange(true)) return;
  if (m_shared->respond) m_shared->respond(false, error_json(text));
}

bool Reply::answered() const { return m_shared->answered.load(); }

std::string error_json(std::string_view text) {
  std::string out;
  // append_string writes the text as a quoted JSON string literal, which is the whole error
  // answer.
  json::append_string(out, text);
  return out;
}

std::string unknown_command_text(std::string_view name) {
  return format_text(texts::kUnknownCommand, name);
}

std::shared_ptr<Dispatcher> Dispatcher::create(std::vector<CommandEntry> table, Services services) {
  // new is used because the constructor is private. The object must be owned by a shared_ptr
  // because invoke_handler calls shared_from_this.
  return std::shared_ptr<Dispatcher>(new Dispatcher(std::move(table), services));
}

Dispatcher::Dispatcher(std::vector<CommandEntry> table, Services services)
    : m_table(std::move(table)), m_services(services) {}

const CommandEntry* Dispatcher::find(std::string_view name) const {
  // A linear scan in table order; with duplicate names the first entry wins.
  for (const auto& e : m_table)
    if (e.name == name) return &e;
  return nullptr;
}

bool Dispatcher::invoke_handler(platform::CommandRequest request) const {
  const CommandEntry* entry = find(request.command);
  // The name is checked before the closed flag, so an unknown name still returns false after
  // close.
  if (!entry) return false;
  // The flag is read only here: a task already spawned still runs serve after close.
  if (m_closed.load()) {
    Reply(request.respond).error(texts::kEnding);
    return true;
  }
  if (entry->runs == Runs::as_task) {
    // The request is moved into the task. entry points into m_table, which nothing changes after
    // construction, and self keeps that table alive.
    m_services.tasks.spawn([self = shared_from_this(), entry, request = std::move(request)] {
      self->serve(*entry, request);
    });
    return true;
  }
  serve(*entry, request);
  return true;
}

void Dispatcher::serve(const CommandEntry& entry, const platform::CommandRequest& request) const {
  // The Reply is made before the try so the catch blocks can answer through it. If the handler
  // answered and then threw, its error is dropped by the answered flag.
  Reply answer(request.respond);
  try {
    entry.serve(Call(m_services, request), answer);
  } catch (const std::exception& e) {
    answer.error(format_text(texts::kInternalError, entry.name, e.what()));
  } catch (...) {
    answer.error(format_text(texts::kInternalError, entry.name, texts::kUnknownException));
  }
}

platform::CommandHandler make_invoke_handler(Services services) {
  auto dispatcher = Dispatcher::create(command_table(), services);
  // The captured shared_ptr keeps the dispatcher alive as long as the framework holds this
  // handler.
  return [dispatcher](platform::CommandRequest request) {
    return dispatcher->invoke_handler(std::move(request));
  };
}

json::Value describe_commands(const std::vector<CommandEntry>& table) {
  json::Array commands;
  for (const auto& e : table) {
    json::Array args;
    for (const auto& a : e.args) {
      args.push_back(json::Value::object({
          {"key", json::Value::string(std::string(a.key)), {}},
          {"reader", json::Value::string(std::string(a.reader)), {}},
          {"optional", json::Value::boolean(a.optional), {}},
      }));
    }
    json::Array native;
    for (auto n : e.native) native.push_back(json::Value::string(std::string(native_name(n))));
    json::Array events;
    for (auto ev : e.events) events.push_back(json::Value::string(std::string(ev)));
    // For example, an entry that runs as a task and gives no value is described with "runs":"task"
    // and "answer":"null".
    commands.push_back(json::Value::object({
        {"name", json::Value::string(std::string(e.name)), {}},
        {"args", json::Value::array(std::move(args)), {}},
        {"native", json::Value::array(std::move(native)), {}},
        {"runs", json::Value::string(e.runs == Runs::as_task ? "task" : "call"), {}},
        {"answer", json::Value::string(e.gives_value ? "value" : "null"), {}},
        {"events", json::Value::array(std::move(events)), {}},
    }));
  }
  return json::Value::array(std::move(commands));
}

json::Value describe_command_surface(const std::vector<CommandEntry>& table) {
  const auto text = [](std::string_view t) { return json::Value::string(std::string(t)); };
  json::Array events;
  for (const auto& e : events::kNativeEvents) {
    events.push_back(json::Value::object({
        {"name", text(e.name), {}},
        {"raised_by", text(e.raised_by), {}},
    }));
  }
  json::Array operations;
  // Each granted operation appears as its group and name joined by a dot.
  for (const auto& op : platform::granted_operations())
    operations.push_back(json::Value::string(std::string(op.group) + "." + std::string(op.name)));
  return json::Value::object({
      {"commands", describe_commands(table), {}},
      {"events", json::Value::array(std::move(events)), {}},
      {"operations", json::Value::array(std::move(operations)), {}},
      {"texts",
       json::Value::object({
           {"unknown_command", text(texts::kUnknownCommand), {}},
           {"invalid_args", text(texts::kInvalidArgs), {}},
           {"missing_key", text(texts::kMissingKey), {}},
           {"bytes_payload", text(texts::kBytesPayload), {}},
           {"not_allowed", text(platform::not_allowed_text("{}")), {}},
       }),
       {}},
  });
}

}  // namespace harbix::main
