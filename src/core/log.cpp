#include "core/log.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace harbix::log {

void init() {
  static std::once_flag once;
  std::call_once(once, [] {
    spdlog::set_level(spdlog::level::err);
    if (const char* levels = std::getenv("HARBIX_LOG"); levels && *levels) {
      spdlog::cfg::helpers::load_levels(levels);
    }
  });
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  init();
  static std::mutex mutex;
  const std::string name(target);
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(name)) return existing;
  // stderr_sink_mt writes unbuffered and keeps lines of different threads whole.
  auto logger = std::make_shared<spdlog::logger>(name,
                                                 std::make_shared<spdlog::sinks::stderr_sink_mt>());
  spdlog::initialize_logger(logger);  // applies the level configured for this name
  return logger;
}

}  // namespace harbix::log
