// The command dispatcher: one table of command entries, and `invoke_handler`, which finds a
// request's entry by its exact name, reads the page arguments by key in declaration order, runs
// the body in the call or as a task, and answers exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/app_state.h"
#include "config/records.h"
#include "core/json/json.h"
#include "core/result.h"
#include "core/task_runtime.h"
#include "platform/app.h"

namespace harbix::watcher {
class WatcherManager;
}

namespace harbix::main {

// What the native side supplies; everything outlives the dispatcher's tasks (the task runtime
// is stopped before any of these goes away).
struct Services {
  config::AppState& state;
  watcher::WatcherManager& watcher;
  platform::App& app;
  platform::Opener& opener;
  platform::FolderDialog& folder_dialog;
  platform::Autostart& autostart;
  TaskRuntime& tasks;
};

enum class Runs { in_call, as_task };
enum class Native { state, watcher, app, window };

// One argument as read; std::monostate is "no value" of an optional argument.
using ArgValue =
    std::variant<std::monostate, std::string, double, float, bool, std::vector<std::string>,
                 std::uint64_t, config::ConflictStrategy, config::ClassifyStrategy,
                 std::vector<config::Zone>, config::WatchTask, config::GeneralSettings,
                 config::Theme>;

struct ArgReader {
  std::string_view name;  // as --dump-commands shows it
  bool optional;          // absent or null reads as no value
  Result<ArgValue> (*read)(const json::Value& v);
};

// The readers of page arguments.
namespace readers {
extern const ArgReader text, optional_text, f64, f32, boolean, text_list, optional_count,
    optional_conflict_strategy, optional_classify_strategy, zone_list, watch_task,
    general_settings, theme;
}

struct ArgSpec {
  std::string_view key;
  const ArgReader* reader;
};

// A request being served: the native side and the arguments read, by declaration index.
class Call {
 public:
  Call(Services services, const platform::CommandRequest& request, std::vector<ArgValue> args)
      : m_services(services), m_request(request), m_args(std::move(args)) {}

  const Services& services() const { return m_services; }
  config::AppState& state() const { return m_services.state; }
  watcher::WatcherManager& watcher() const { return m_services.watcher; }
  platform::App& app() const { return m_services.app; }
  const std::string& window_label() const { return m_request.window_label; }

  template <class T>
  const T& arg(std::size_t i) const {
    return std::get<T>(m_args.at(i));
  }
  template <class T>
  std::optional<T> optional_arg(std::size_t i) const {
    const auto& a = m_args.at(i);
    if (std::holds_alternative<std::monostate>(a)) return std::nullopt;
    return std::get<T>(a);
  }

 private:
  Services m_services;
  const platform::CommandRequest& m_request;
  std::vector<ArgValue> m_args;
};

// A body's outcome: a value (json null for "nothing") or an error text.
using Body = std::function<Result<json::Value>(const Call&)>;

// The one-shot answer of a request, shared by its copies: the first answer goes to the page,
// later ones are dropped. Callable from any thread.
class Reply {
 public:
  explicit Reply(std::function<void(bool ok, std::string json_text)> respond);
  void operator()(const Result<json::Value>& outcome) const;
  void value(const json::Value& v) const;
  void error(std::string_view text) const;
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> m_shared;
};

// A body that answers later (after the call returns) through the reply it is handed.
using DeferredBody = std::function<void(const Call&, Reply)>;

struct CommandEntry {
  std::string_view name;
  std::vector<ArgSpec> args;  // page arguments, in reading order
  std::vector<Native> native;
  Runs runs = Runs::in_call;
  bool gives_value = true;  // false: success answers null
  std::vector<std::string_view> events;
  std::variant<Body, DeferredBody> body;
};

// The program's commands.
std::vector<CommandEntry> command_table();

class Dispatcher : public std::enable_shared_from_this<Dispatcher> {
 public:
  static std::shared_ptr<Dispatcher> create(std::vector<CommandEntry> table, Services services);

  // False, without answering, only for an unknown name. An in-call command has answered when
  // this returns; a task command answers later from the task runtime.
  bool invoke_handler(platform::CommandRequest request) const;
  const std::vector<CommandEntry>& table() const { return m_table; }

 private:
  Dispatcher(std::vector<CommandEntry> table, Services services);
  const CommandEntry* find(std::string_view name) const;
  void serve(const CommandEntry& entry, const platform::CommandRequest& request) const;

  std::vector<CommandEntry> m_table;
  Services m_services;
};

// The handler to register with the framework: the program's table over `services`.
platform::CommandHandler make_invoke_handler(Services services);

// The table as JSON: per command its name, page arguments (key, reader, optional), native-side
// arguments, how it runs, whether it answers a value, and its events.
json::Value describe_commands(const std::vector<CommandEntry>& table);

// The framework's answer to a name no entry has.
std::string unknown_command_text(std::string_view name);

// Answer forms: an error text as the JSON string the page rejects with.
std::string error_json(std::string_view text);

}  // namespace harbix::main
