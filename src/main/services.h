// What the native side hands to the command bodies. Built once by main::Program (main/program.h)
// and passed by value: every member is a reference to a part of the program or a seam that
// outlives the dispatcher's tasks (the task runtime is stopped before any of these goes away). Built with designated
// initializers, so a member added later names its place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "config/app_state.h"
#include "config/settings_file.h"
#include "core/task_runtime.h"
#include "platform/app.h"
#include "telemetry/client_id.h"
#include "telemetry/service.h"
#include "updater/updater.h"

namespace harbix::watcher {
class WatcherManager;
}

namespace harbix::main {

struct Services {
  const std::filesystem::path& data_dir;
  const std::optional<std::string>& home;  // the home folder, read once at start
  config::SettingsStore& settings;
  config::AppState& state;
  archive::Archive& archive;
  watcher::WatcherManager& watcher;
  platform::App& app;
  platform::Opener& opener;
  platform::FolderDialog& folder_dialog;
  platform::Autostart& autostart;
  TaskRuntime& tasks;
  const telemetry::ServiceLink& service;
  const telemetry::ClientIdFile& client_id;
  updater::Updater& updater;
};

}  // namespace harbix::main
