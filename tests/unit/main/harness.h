// The command surface in-process: the real command table over the program's own parts
// (main/program.h: a data folder and home folder in a temporary folder, settings keyed by this
// machine, real watchers), the headless App and fakes of the opener, folder dialog and autostart.
// Requests are made on the test's thread, the "main thread". The end is the program's stop.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_state_access.h"
#include "config/app_state.h"
#include "config/settings_file.h"
#include "core/fs.h"
#include "crypto/fingerprint.h"
#include "main/dispatcher.h"
#include "main/product.h"
#include "main/program.h"
#include "net/curl_client.h"
#include "platform/headless_app.h"
#include "test_support.h"
#include "watcher/watcher_manager.h"

namespace harbix::main::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Answer {
  bool handled = true;
  bool ok = false;
  std::string text;  // the JSON text of the value, or of the error string
  std::thread::id thread;
};

inline std::string json_string(std::string_view s) { return error_json(s); }

// An error answer's JSON text.
inline Answer err(std::string_view text) { return {true, false, json_string(text), {}}; }
// A value answer's JSON text.
inline Answer ok(std::string_view json_text) { return {true, true, std::string(json_text), {}}; }

inline bool operator==(const Answer& a, const Answer& b) {
  return a.handled == b.handled && a.ok == b.ok && a.text == b.text;
}
inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
  if (!a.handled) return os << "[not handled] " << a.text;
  return os << (a.ok ? "ok " : "error ") << a.text;
}

class Harness {
 public:
  // `service_base`: by default a port on 127.0.0.1 where nothing listens, so every request is
  // refused at once.
  explicit Harness(std::vector<CommandEntry> table = command_table(),
                   std::string service_base = "http://127.0.0.1:1")
      : Harness(std::move(table), real_clock(), std::move(service_base)) {}
  // The updater trusts `updater_key` (Base64 of a minisign public key file) instead of the
  // product's key, in every build type.
  Harness(std::vector<CommandEntry> table, std::string service_base, std::string updater_key)
      : Harness(std::move(table), real_clock(), std::move(service_base), std::move(updater_key)) {}
  // The archive's waits and dates follow `clock`; the updater trusts `updater_key`, by default
  // the product's.
  Harness(std::vector<CommandEntry> table, Clock& clock,
          std::string service_base = "http://127.0.0.1:1",
          std::string updater_key = std::string(main::product::updater_public_key()))
      : Harness(nullptr, std::move(table), clock, std::move(service_base), std::move(updater_key)) {
    (void)m_program.start();
  }
  // The program's seams as `adjust` leaves them (a shell, later starts, the executable, the
  // backstop), made before the program is built from them. Not started: the test calls
  // program().start() (requests go to the dispatcher before that too).
  using Adjust = std::function<void(ProgramSeams&)>;
  explicit Harness(Adjust adjust, std::vector<CommandEntry> table = command_table(),
                   Clock& clock = real_clock(), std::string service_base = "http://127.0.0.1:1",
                   std::string updater_key = std::string(main::product::updater_public_key()))
      : m_data_dir(m_home.path() / "harbix"),
        m_dialog(m_app, /*auto_cancel=*/false),
        m_program(m_data_dir, adjusted(adjust, ProgramSeams{.app = m_app,
                                                            .opener = m_opener,
                                                            .folder_dialog = m_dialog,
                                                            .autostart = m_autostart,
                                                            .http = net::curl_http_client(),
                                                            .fs = real_fs(),
                                                            .clock = clock,
                                                            .identity = crypto::system_identity(),
                                                            .service_base = std::move(service_base),
                                                            .updater_key = std::move(updater_key),
                                                            .home = m_home.path().string(),
                                                            .windows = product::windows(),
                                                            .commands = std::move(table)})) {}

  // Sends a request and waits (running main-thread work) until it is answered.
  Answer invoke(std::string_view name, std::string_view args_json = "{}") {
    auto body = json::parse_arguments(args_json);
    if (!body) throw std::runtime_error("bad test body: " + body.error());
    return send(name, std::move(body).value());
  }
  Answer invoke_bytes(std::string_view name, std::vector<std::uint8_t> bytes) {
    return send(name, std::move(bytes));
  }

  // Sends a request without waiting; the answer lands in the returned slot.
  struct Pending {
    std::mutex m;
    std::optional<Answer> answer;
    bool answered_in_call = false;
    int answers = 0;
  };
  std::shared_ptr<Pending> start(std::string_view name,
                                 std::variant<json::Value, std::vector<std::uint8_t>> body,
                                 std::string window = "main") {
    auto pending = std::make_shared<Pending>();
    platform::CommandRequest request;
    request.command = std::string(name);
    request.body = std::move(body);
    request.window_label = std::move(window);
    request.respond = [pending, this](bool ok, std::string text) {
      {
        std::lock_guard lock(pending->m);
        ++pending->answers;
        if (!pending->answer)
          pending->answer = Answer{true, ok, std::move(text), std::this_thread::get_id()};
      }
      m_app.wake();
    };
    const bool handled = m_program.dispatcher().invoke_handler(std::move(request));
    std::lock_guard lock(pending->m);
    // A task that finished before this line answered from its worker, not in the call.
    pending->answered_in_call = pending->answer.has_value() &&
                                pending->answer->thread == std::this_thread::get_id();
    if (!handled) {
      pending->answer = Answer{false, false, json_string(unknown_command_text(name)),
                               std::this_thread::get_id()};
    }
    return pending;
  }

  Answer wait(const std::shared_ptr<Pending>& pending) {
    const bool done = m_app.run_until(
        [&] {
          std::lock_guard lock(pending->m);
          return pending->answer.has_value();
        },
        30s);
    if (!done) return Answer{true, false, "<no answer>", {}};
    std::lock_guard lock(pending->m);
    return *pending->answer;
  }

  // Makes every later save fail: the data folder's place is taken by a file.
  void break_saves() {
    fs::remove_all(data_dir_path());
    std::ofstream(data_dir_path()) << "not a folder";
  }
  void mend_saves() { fs::remove(data_dir_path()); }
  const fs::path& data_dir_path() const { return m_data_dir; }
  bool config_written() { return fs::exists(settings().path()); }
  // What a new start reads.
  config::AppConfig saved_config() const {
    return config::SettingsStore(m_data_dir, crypto::system_identity(), real_fs()).load();
  }

  // Poisons the settings lock, as an internal fault in a holder does.
  void poison_lock() {
    std::thread([this] { config::AppStateAccess::poison(state()); }).join();
  }

  config::AppConfig config() {
    auto c = state().read([](const config::AppConfig& c) { return c; });
    if (!c) throw std::runtime_error("settings lock poisoned");
    return std::move(c).value();
  }
  // Changes the record in memory only, as a new start would not see it.
  template <class F>
  void edit_config(F&& f) {
    auto g = config::AppStateAccess::lock(state());
    if (!g) throw std::runtime_error("settings lock poisoned");
    f(**g);
  }

  const fs::path& home() const { return m_home.path(); }
  config::AppState& state() { return m_program.state(); }
  config::SettingsStore& settings() { return m_program.settings(); }
  platform::HeadlessApp& app() { return m_app; }
  platform::HeadlessOpener& opener() { return m_opener; }
  platform::HeadlessFolderDialog& dialog() { return m_dialog; }
  platform::HeadlessAutostart& autostart() { return m_autostart; }
  archive::Archive& archive() { return m_program.archive(); }
  watcher::WatcherManager& watcher() { return m_program.watcher(); }
  TaskRuntime& tasks() { return m_program.tasks(); }
  net::NetworkJobs& network() { return m_program.network(); }
  Dispatcher& dispatcher() { return m_program.dispatcher(); }
  Program& program() { return m_program; }

 private:
  static ProgramSeams adjusted(const Adjust& adjust, ProgramSeams seams) {
    if (adjust) adjust(seams);
    return seams;
  }
  Answer send(std::string_view name, std::variant<json::Value, std::vector<std::uint8_t>> body) {
    return wait(start(name, std::move(body)));
  }

  harbix::testing::TempDir m_home{fs::temp_directory_path().string()};
  fs::path m_data_dir;
  platform::HeadlessApp m_app;
  platform::HeadlessOpener m_opener;
  platform::HeadlessFolderDialog m_dialog;
  platform::HeadlessAutostart m_autostart;
  Program m_program;  // after everything it uses
};

}  // namespace harbix::main::testing
