// Logging through spdlog. Logger names are targets ("harbix", "watcher", ...). The level filter
// comes from the environment variable HARBIX_LOG in spdlog's level syntax ("debug",
// "info,watcher=debug"); without it only errors are written. Everything goes to standard error.
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace harbix::log {

// Reads HARBIX_LOG once; later calls do nothing. Safe to call from any thread.
void init();

// The logger of `target`, made on first use (with the configured level) and shared afterwards.
std::shared_ptr<spdlog::logger> get(std::string_view target = "harbix");

}  // namespace harbix::log
