// The managed application state: the one AppConfig of the process behind the settings lock.
#pragma once

#include "config/records.h"
#include "core/poisonable_mutex.h"

namespace harbix::config {

inline constexpr const char* kLockFailed = "锁获取失败";

class AppState {
 public:
  explicit AppState(AppConfig config) : m_config(std::move(config)) {}

  // The settings lock: not re-entrant; poisoned for good when a holder's work throws.
  PoisonableMutex<AppConfig>& config() { return m_config; }

 private:
  PoisonableMutex<AppConfig> m_config;
};

}  // namespace harbix::config
