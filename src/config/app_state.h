// The managed application state: the one AppConfig of the process behind the settings lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "config/records.h"
#include "config/settings_file.h"
#include "core/poisonable_mutex.h"
#include "core/result.h"

namespace harbix::config {

inline constexpr const char* kLockFailed = "锁获取失败";

namespace detail {
template <class R>
struct ResultOf {
  using type = Result<R>;
};
template <class T>
struct ResultOf<Result<T>> {
  using type = Result<T>;
};
template <>
struct ResultOf<void> {
  using type = Status;
};
template <class R>
inline constexpr bool is_result = false;
template <class T>
inline constexpr bool is_result<Result<T>> = true;
// try_update's default: every change is saved.
struct AlwaysSave {
  template <class T>
  bool operator()(const T&) const {
    return true;
  }
};
}  // namespace detail

// What a best-effort update answers: the change's value and the save's outcome (success when
// nothing was saved).
template <class T>
struct Saved {
  T value;
  Status saved;
};

class AppState {
 public:
  // Changes are saved through `store`.
  AppState(AppConfig config, SettingsStore& store) : m_store(store), m_config(std::move(config)) {}

  // Answers what `look` (a function of the record, giving a value or a Result) makes of the
  // record under the settings lock; `lock_failed` when the lock is poisoned.
  template <class F>
  auto read(F&& look, std::string_view lock_failed = kLockFailed) ->
      typename detail::ResultOf<std::invoke_result_t<F, const AppConfig&>>::type {
    auto guard = m_config.lock();
    if (!guard) return fail(std::string(lock_failed));
    return look(std::as_const(**guard));
  }

  // Takes the settings lock (`lock_failed` when poisoned), runs `change` on the record and saves
  // it before the lock is released. `change` gives nothing, a value, or a Result whose error ends
  // the update unsaved. Answers `change`'s value, which the caller announces once the lock is
  // gone, or the save's own text (the change then stays in memory).
  template <class F>
  auto update(F&& change, std::string_view lock_failed = kLockFailed) ->
      typename detail::ResultOf<std::invoke_result_t<F, AppConfig&>>::type {
    using R = std::invoke_result_t<F, AppConfig&>;
    auto guard = m_config.lock();
    if (!guard) return fail(std::string(lock_failed));
    AppConfig& c = **guard;
    if constexpr (std::is_void_v<R>) {
      change(c);
      return m_store.save(c);
    } else {
      R out = change(c);
      if constexpr (detail::is_result<R>) {
        if (!out) return out;
      }
      if (Status saved = m_store.save(c); !saved) return std::move(saved).take_error();
      return out;
    }
  }

  // The best-effort form, for callers with nowhere to report a failed save: takes the settings
  // lock, runs `change` (giving a value) on the record and, when `save_if` says so of that value,
  // saves it before the lock is released. The change stays in memory whatever the save says.
  // Nothing when the lock is poisoned.
  template <class F, class SaveIf = detail::AlwaysSave>
  auto try_update(F&& change, SaveIf&& save_if = {})
      -> std::optional<Saved<std::invoke_result_t<F, AppConfig&>>> {
    auto guard = m_config.lock();
    if (!guard) return std::nullopt;
    AppConfig& c = **guard;
    Saved<std::invoke_result_t<F, AppConfig&>> out{change(c), {}};
    if (save_if(std::as_const(out.value))) out.saved = m_store.save(c);
    return out;
  }

 private:
  // Tests reach the record without a save through this (tests/support/app_state_access.h).
  friend struct AppStateAccess;

  // The settings lock: not re-entrant; poisoned for good when a holder's work throws.
  PoisonableMutex<AppConfig>& config() { return m_config; }

  SettingsStore& m_store;
  PoisonableMutex<AppConfig> m_config;
};

}  // namespace harbix::config
