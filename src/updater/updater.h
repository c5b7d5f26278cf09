// The updater behind check_update and install_update: it reads the release manifest at the
// endpoint, and to install downloads the package (progress events to every window), checks its
// minisign signature, writes the new executable over the running one and restarts. Every
// transfer runs on a thread of the network runner, so quit aborts it; nothing is kept between
// calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/result.h"
#include "net/http_client.h"
#include "net/network_jobs.h"
#include "platform/app.h"
#include "updater/manifest.h"

namespace harbix::updater {

inline constexpr std::string_view kProgressEvent = "update-download-progress";
inline constexpr std::string_view kReadyEvent = "update-ready-to-install";
inline constexpr std::string_view kEndpointPath = "/api/update/{{target}}/{{arch}}/latest.json";
inline constexpr std::uint64_t kMaxPackage = 512ULL * 1024 * 1024;
inline constexpr std::chrono::seconds kConnectLimit{10};
inline constexpr long kLowSpeedBytes = 1024;  // a second, for kLowSpeedTime
inline constexpr std::chrono::seconds kLowSpeedTime{30};
// The test key's environment variable; read only by builds with the test routes.
inline constexpr const char* kTestKeyVariable = "HARBIX_TEST_UPDATER_PUBLIC_KEY";

struct UpdateCheckResult {
  bool available = false;
  std::optional<std::string> version, notes, date;
  // {"available","version","notes","date"}.
  json::Value to_json() const;
};

// The payload of a download-progress event: the bytes of this piece, and the package's length
// when the server gave one.
struct DownloadProgress {
  std::uint64_t chunk = 0;
  std::optional<std::uint64_t> total;
  // {"chunk","total"}.
  json::Value to_json() const;
};

struct UpdaterSettings {
  std::string endpoint;    // {{target}} and {{arch}} are filled in at each check
  std::string public_key;  // Base64 of the minisign public key file
  std::string current_version;
  std::string target;      // "linux"
  std::string arch;        // "x86_64"
  std::string executable;  // the file an installation replaces
};

// The program's settings: the endpoint under `service_base`, the product's key (or, in a build
// with the test routes, HARBIX_TEST_UPDATER_PUBLIC_KEY), the build's version and platform, and
// `executable`, the path read at start (empty: an installation stops before it writes).
UpdaterSettings program_updater_settings(std::string_view service_base, std::string_view public_key,
                                         std::string executable);

// {{target}} and {{arch}} replaced.
std::string fill_endpoint(std::string_view endpoint, std::string_view target,
                          std::string_view arch);

// The restart: checks that it can start the program and, when it can, asks for the restart
// (stop the watchers and network work, start the program, exit 0) and answers success.
using Restart = std::function<Status()>;

class Updater {
 public:
  Updater(UpdaterSettings settings, net::HttpClient& http, net::NetworkJobs& jobs,
          platform::EventSink& events, Restart restart);

  // The command forms: start the work on a network thread and answer through `done` (from that
  // thread). A second install while one runs answers "更新正在进行中" at once.
  void check_update(std::function<void(Result<UpdateCheckResult>)> done);
  void install_update(std::function<void(Status)> done);

  // The work itself, blocking.
  Result<std::optional<Release>> check(const net::AbortSignal& abort);
  Result<UpdateCheckResult> run_check(const net::AbortSignal& abort);
  Status run_install(const net::AbortSignal& abort);

 private:
  Result<std::string> download(const Release& release, const net::AbortSignal& abort);

  UpdaterSettings m_settings;
  net::HttpClient& m_http;
  net::NetworkJobs& m_jobs;
  platform::EventSink& m_events;
  Restart m_restart;
  std::atomic<bool> m_installing{false};
};

}  // namespace harbix::updater
