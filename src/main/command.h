// One registration per command. A body is a function of the call and its page arguments:
//
//   command({.name = "toggle_watch_task", .keys = {"taskId", "enabled"}, .native = {...}},
//           [](const Call& c, const std::string& id, bool enabled) -> Status { ... });
//
// The keys name the body's page arguments in its parameter order; each argument's type, and so
// its reader, comes from the body's signature (ArgType below). A body answers `Result<T>`
// (`Status`: null on success); a body that answers after it returns takes a `Later<T>` right
// after the call instead. The answer's JSON is made in one place, `Reply`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/records.h"
#include "core/json/json.h"
#include "core/json/readers.h"
#include "core/result.h"
#include "main/services.h"
#include "platform/app.h"

namespace harbix::main {

enum class Runs { in_call, as_task };
// The native side a body uses, as --dump-commands lists it.
enum class Native { state, watcher, app, window };

// ---- page argument types ---------------------------------------------------------------------

// How a page argument of type T is read: `name` for --dump-commands, `optional` (an absent key
// reads as T{}), and `read` of the member's value.
template <class T>
struct ArgType;

namespace detail {
template <class T, Result<T> (*Read)(const json::Value&)>
struct Required {
  static constexpr bool optional = false;
  static Result<T> read(const json::Value& v) { return Read(v); }
};
// Readers that take the member by pointer (nullptr: absent) and read null as no value.
template <class T, Result<std::optional<T>> (*Read)(const json::Value*)>
struct Optional {
  static constexpr bool optional = true;
  static Result<std::optional<T>> read(const json::Value& v) { return Read(&v); }
};
inline Result<std::optional<std::string>> read_optional_string(const json::Value* v) {
  if (!v || v->is_null()) return std::optional<std::string>();
  auto s = json::read_string(*v);
  if (!s) return std::move(s).take_error();
  return std::optional<std::string>(std::move(s).value());
}
}  // namespace detail

template <>
struct ArgType<std::string> : detail::Required<std::string, &json::read_string> {
  static constexpr std::string_view name = "text";
};
template <>
struct ArgType<std::optional<std::string>>
    : detail::Optional<std::string, &detail::read_optional_string> {
  static constexpr std::string_view name = "optional text";
};
template <>
struct ArgType<double> : detail::Required<double, &json::read_f64> {
  static constexpr std::string_view name = "f64";
};
template <>
struct ArgType<float> : detail::Required<float, &json::read_f32> {
  static constexpr std::string_view name = "f32";
};
template <>
struct ArgType<bool> : detail::Required<bool, &json::read_bool> {
  static constexpr std::string_view name = "bool";
};
template <>
struct ArgType<std::vector<std::string>>
    : detail::Required<std::vector<std::string>, &json::read_strings> {
  static constexpr std::string_view name = "list of text";
};
template <>
struct ArgType<std::optional<std::uint64_t>>
    : detail::Optional<std::uint64_t, &json::read_optional_count> {
  static constexpr std::string_view name = "optional count";
};
template <>
struct ArgType<std::optional<config::ConflictStrategy>>
    : detail::Optional<config::ConflictStrategy, &config::read_optional_conflict_strategy> {
  static constexpr std::string_view name = "optional ConflictStrategy";
};
template <>
struct ArgType<std::optional<config::ClassifyStrategy>>
    : detail::Optional<config::ClassifyStrategy, &config::read_optional_classify_strategy> {
  static constexpr std::string_view name = "optional ClassifyStrategy";
};
template <>
struct ArgType<std::vector<config::Zone>>
    : detail::Required<std::vector<config::Zone>, &config::read_zones> {
  static constexpr std::string_view name = "list of Zone";
};
template <>
struct ArgType<config::WatchTask> : detail::Required<config::WatchTask, &config::read_watch_task> {
  static constexpr std::string_view name = "WatchTask";
};
template <>
struct ArgType<config::GeneralSettings>
    : detail::Required<config::GeneralSettings, &config::read_general_settings> {
  static constexpr std::string_view name = "GeneralSettings";
};
template <>
struct ArgType<config::Theme> : detail::Required<config::Theme, &config::read_theme> {
  static constexpr std::string_view name = "Theme";
};

// ---- answers ---------------------------------------------------------------------------------

// A body's value as the answer's JSON: records by their to_json (a member, or a function found
// next to the record's type), lists as arrays, nothing as null.
json::Value to_answer(const json::Value& v);
json::Value to_answer(const std::string& s);
json::Value to_answer(float f);
json::Value to_answer(double d);
template <class A, class B>
json::Value to_answer(const std::pair<A, B>& p);
template <class T>
json::Value to_answer(const std::optional<T>& v);
template <class T>
json::Value to_answer(const std::vector<T>& list);
template <class T>
json::Value to_answer(const T& v);

template <class A, class B>
json::Value to_answer(const std::pair<A, B>& p) {
  return json::Value::array({to_answer(p.first), to_answer(p.second)});
}
template <class T>
json::Value to_answer(const std::optional<T>& v) {
  return v ? to_answer(*v) : json::Value::null();
}
template <class T>
json::Value to_answer(const std::vector<T>& list) {
  json::Array a;
  a.reserve(list.size());
  for (const auto& item : list) a.push_back(to_answer(item));
  return json::Value::array(std::move(a));
}
template <class T>
json::Value to_answer(const T& v) {
  if constexpr (requires { v.to_json(); }) return v.to_json();
  else return to_json(v);
}

// The one-shot answer of a request, shared by its copies: the first answer goes to the page,
// later ones are dropped. Callable from any thread.
class Reply {
 public:
  explicit Reply(std::function<void(bool ok, std::string json_text)> respond);

  template <class T>
  void operator()(const Result<T>& outcome) const {
    if (!outcome) {
      error(outcome.error());
    } else if constexpr (std::is_void_v<T>) {
      value(json::Value::null());
    } else {
      value(to_answer(outcome.value()));
    }
  }
  void value(const json::Value& v) const;
  void error(std::string_view text) const;
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> m_shared;
};

// The answer of a body that answers after it returns; copies share the one answer.
template <class T>
class Later {
 public:
  explicit Later(Reply reply) : m_reply(std::move(reply)) {}
  void operator()(const Result<T>& outcome) const { m_reply(outcome); }

 private:
  Reply m_reply;
};

// ---- calls and entries -----------------------------------------------------------------------

// A request being served: the native side and the request.
class Call {
 public:
  Call(Services services, const platform::CommandRequest& request)
      : m_services(services), m_request(request) {}

  const Services& services() const { return m_services; }
  config::AppState& state() const { return m_services.state; }
  watcher::WatcherManager& watcher() const { return m_services.watcher; }
  platform::App& app() const { return m_services.app; }
  const std::string& window_label() const { return m_request.window_label; }
  const platform::CommandRequest& request() const { return m_request; }

 private:
  Services m_services;
  const platform::CommandRequest& m_request;
};

struct ArgInfo {
  std::string_view key;
  std::string_view reader;  // ArgType<T>::name
  bool optional;
};

struct CommandEntry {
  std::string_view name;
  std::vector<ArgInfo> args;  // page arguments, in reading order
  std::vector<Native> native;
  Runs runs = Runs::in_call;
  bool gives_value = true;  // false: success answers null
  std::vector<std::string_view> events;
  // Reads the page arguments, runs the body and answers through the reply, now or later.
  std::function<void(const Call&, const Reply&)> serve;
};

struct Registration {
  std::string_view name;
  std::vector<std::string_view> keys;  // the body's page arguments, in parameter order
  std::vector<Native> native = {};
  std::vector<std::string_view> events = {};  // what the body may emit
  Runs runs = Runs::in_call;
};

namespace detail {

// The page member under `key`: nullptr when absent. A raw-bytes body has no members: its error
// is the framework's text.
Result<const json::Value*> page_member(const platform::CommandRequest& request,
                                       std::string_view command, std::string_view key);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view inner);

// Reads one argument into `slot`; on failure answers the argument error and gives false.
template <class A>
bool read_argument(const Call& call, const Reply& reply, std::string_view command,
                   std::string_view key, std::optional<A>& slot) {
  auto member = page_member(call.request(), command, key);
  if (!member) {
    reply.error(invalid_args_text(key, command, member.error()));
    return false;
  }
  if (!member.value()) {
    if constexpr (ArgType<A>::optional) {
      slot.emplace();
      return true;
    } else {
      reply.error(invalid_args_text(key, command, missing_key_text(command, key)));
      return false;
    }
  }
  auto read = ArgType<A>::read(*member.value());
  if (!read) {
    reply.error(invalid_args_text(key, command, read.error()));
    return false;
  }
  slot.emplace(std::move(read).value());
  return true;
}

template <class F>
struct SignatureOf : SignatureOf<decltype(&F::operator())> {};
template <class R, class... A>
struct Signature {
  using Return = R;
  using Params = std::tuple<A...>;
};
template <class C, class R, class... A>
struct SignatureOf<R (C::*)(const Call&, A...) const> : Signature<R, A...> {};
template <class C, class R, class... A>
struct SignatureOf<R (C::*)(const Call&, A...)> : Signature<R, A...> {};
template <class R, class... A>
struct SignatureOf<R (*)(const Call&, A...)> : Signature<R, A...> {};

template <class... A>
std::vector<ArgInfo> describe_args(const Registration& r) {
  if (r.keys.size() != sizeof...(A))
    throw std::logic_error("command " + std::string(r.name) +
                           ": the keys do not match the body's "
                           "page arguments");
  std::vector<ArgInfo> out;
  std::size_t i = 0;
  ((out.push_back({r.keys[i], ArgType<std::decay_t<A>>::name, ArgType<std::decay_t<A>>::optional}),
    ++i),
   ...);
  return out;
}

// Reads every argument in order (stopping at the first failure, which is answered), then runs
// `then` with the values.
template <class... A, class Then, std::size_t... I>
void with_arguments(const Call& call, const Reply& reply, const Registration& r, Then&& then,
                    std::index_sequence<I...>) {
  [[maybe_unused]] std::tuple<std::optional<std::decay_t<A>>...> slots;
  const bool all = (read_argument(call, reply, r.name, r.keys[I], std::get<I>(slots)) && ...);
  if (all) then(std::move(*std::get<I>(slots))...);
}

template <class F, class T, class... A>
CommandEntry build(Registration r, F body, Result<T>*, std::tuple<A...>*) {
  CommandEntry e{r.name, describe_args<A...>(r), r.native, r.runs, !std::is_void_v<T>, r.events,
                 {}};
  e.serve = [r, body = std::move(body)](const Call& call, const Reply& reply) {
    with_arguments<A...>(
        call, reply, r,
        [&](auto&&... args) { reply(body(call, std::forward<decltype(args)>(args)...)); },
        std::index_sequence_for<A...>{});
  };
  return e;
}

template <class F, class T, class... A>
CommandEntry build(Registration r, F body, void*, std::tuple<Later<T>, A...>*) {
  CommandEntry e{r.name, describe_args<A...>(r), r.native, r.runs, !std::is_void_v<T>, r.events,
                 {}};
  e.serve = [r, body = std::move(body)](const Call& call, const Reply& reply) {
    with_arguments<A...>(
        call, reply, r,
        [&](auto&&... args) { body(call, Later<T>(reply), std::forward<decltype(args)>(args)...); },
        std::index_sequence_for<A...>{});
  };
  return e;
}

}  // namespace detail

// The entry of one command: `body` is `Result<T>(const Call&, ARGS...)` or
// `void(const Call&, Later<T>, ARGS...)`, with one key per ARG.
template <class F>
CommandEntry command(Registration r, F body) {
  using S = detail::SignatureOf<F>;
  return detail::build(std::move(r), std::move(body), static_cast<typename S::Return*>(nullptr),
                       static_cast<typename S::Params*>(nullptr));
}

}  // namespace harbix::main
