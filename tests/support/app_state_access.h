// The settings record of an AppState as the tests reach it: changed in memory without a save (as
// a new start would not see it), and the lock poisoned the way a holder's fault poisons it.
#pragma once

#include <optional>
#include <stdexcept>

#include "config/app_state.h"

namespace harbix::config {

struct AppStateAccess {
  static std::optional<PoisonableMutex<AppConfig>::Guard> lock(AppState& state) {
    return state.config().lock();
  }
  static bool poisoned(AppState& state) { return state.config().is_poisoned(); }
  // A holder's work throws.
  static void poison(AppState& state) {
    try {
      auto guard = state.config().lock();
      throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
  }
};

}  // namespace harbix::config
