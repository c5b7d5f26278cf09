// A private data folder with the client id file in it, the default settings in a real AppState, a recording server on 127.0.0.1 and the real libcurl client behind a ServiceLink.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app_state_access.h"
#include "config/app_state.h"
#include "config/settings_file.h"
#include "core/fs.h"
#include "crypto/fingerprint.h"
#include "net/curl_client.h"
#include "net/network_jobs.h"
#include "recording_server.h"
#include "test_support.h"
#include "telemetry/client_id.h"
#include "telemetry/service.h"

namespace harbix::telemetry::testing {

namespace fs = std::filesystem;
using harbix::testing::RecordingServer;
using harbix::testing::Route;
using namespace std::chrono_literals;

inline std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A settings lock made unusable the way it happens: a holder's work throws.
inline void poison(config::AppState& state) { config::AppStateAccess::poison(state); }

// The record in memory, changed without a save.
template <class F>
void edit(config::AppState& state, F&& change) {
  change(**config::AppStateAccess::lock(state));
}

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() { harbix::testing::bypass_proxies(); }
  ~ServiceTest() override { jobs.shutdown(); }

  fs::path data_dir() const { return home / "harbix"; }
  fs::path id_file() const { return data_dir() / "client_id"; }

  harbix::testing::TempDir tmp;
  fs::path home = tmp.path();
  ClientIdFile client_id{home / "harbix", real_fs()};
  config::SettingsStore settings{home / "harbix", crypto::system_identity(), real_fs()};
  config::AppState state{config::AppConfig::default_config(), settings};
  RecordingServer server;
  net::NetworkJobs jobs;
  ServiceLink link{net::curl_http_client(), jobs, server.base()};
};

}  // namespace harbix::telemetry::testing
