// The command dispatcher: the table of command entries, and `invoke_handler`, which finds a
// request's entry by its exact name, runs it in the call or as a task, and answers exactly once.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "main/command.h"
#include "main/services.h"
#include "platform/app.h"

namespace harbix::main {

// The program's commands.
std::vector<CommandEntry> command_table();

class Dispatcher : public std::enable_shared_from_this<Dispatcher> {
 public:
  static std::shared_ptr<Dispatcher> create(std::vector<CommandEntry> table, Services services);

  // False, without answering, only for an unknown name. An in-call command has answered when
  // this returns; a task command answers later from the task runtime. Once closed, every
  // request is answered at once that the program is ending.
  bool invoke_handler(platform::CommandRequest request) const;
  // From now on no command runs (the program is stopping its parts). Thread-safe.
  void close() { m_closed.store(true); }
  bool closed() const { return m_closed.load(); }
  const std::vector<CommandEntry>& table() const { return m_table; }

 private:
  Dispatcher(std::vector<CommandEntry> table, Services services);
  const CommandEntry* find(std::string_view name) const;
  void serve(const CommandEntry& entry, const platform::CommandRequest& request) const;

  std::vector<CommandEntry> m_table;
  Services m_services;
  std::atomic<bool> m_closed{false};
};

// The handler to register with the framework: the program's table over `services`.
platform::CommandHandler make_invoke_handler(Services services);

// The table as JSON: per command its name, page arguments (key, reader, optional), native-side
// arguments, how it runs, whether it answers a value, and its events.
json::Value describe_commands(const std::vector<CommandEntry>& table);

// What the pages may reach, as --dump-commands prints it for the page's own checks:
// {"commands": describe_commands(table), "events": the events other native parts raise, each
// {name, raised_by}, "operations": the granted framework operations ("window.hide"), "texts":
// the refusals' patterns, "{}" standing for each value}.
json::Value describe_command_surface(const std::vector<CommandEntry>& table);

// The framework's answer to a name no entry has.
std::string unknown_command_text(std::string_view name);

// Answer forms: an error text as the JSON string the page rejects with.
std::string error_json(std::string_view text);

}  // namespace harbix::main
