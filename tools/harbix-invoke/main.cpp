// harbix-invoke: runs page requests through the real dispatcher without a display.
//
// Reads JSON Lines from standard input, each {"cmd": NAME, "args": VALUE} or
// {"cmd": NAME, "bytes": BASE64}, and writes one line per answer in request order,
// {"ok":true,"value":V} or {"ok":false,"error":"TEXT"}, plus {"event":NAME,"payload":P} lines as
// events are emitted. Each request runs once the one before it has been answered, so a read
// after move_files sees its filings. The settings come from config.json in the environment's
// data folder (checked as the program checks it at start), the watchers are real, the windows
// headless. At the end of input it waits for every answer (and --wait-ms N milliseconds more,
// for watchers) and for the work they set off, then stops as the program does and exits 0.
// --dump-commands prints the command table as JSON instead, with the events other native parts
// raise, the granted framework operations and the refusals' texts.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "archive/messenger_paths.h"
#include "core/clock.h"
#include "core/data_dir.h"
#include "core/fs.h"
#include "core/json/json.h"
#include "core/log.h"
#include "crypto/fingerprint.h"
#include "main/dispatcher.h"
#include "main/product.h"
#include "main/program.h"
#include "main/windows.h"
#include "net/curl_client.h"
#include "net/service_base.h"
#include "platform/headless_app.h"

namespace {

using namespace harbix;

constexpr const char* kUsage =
    "usage: harbix-invoke [--wait-ms N] [--dump-commands] < requests.jsonl\n";
constexpr std::string_view kNeedsCmd = "a request line needs \"cmd\" as a string";
constexpr std::string_view kArgsOrBytes = "a request line takes \"args\" or \"bytes\", not both";
constexpr std::string_view kBadBase64 = "\"bytes\" must be a base64 string";

// Standard output, shared by answers and events; answers leave in request order.
class Output {
 public:
  void event(const platform::HeadlessApp::Event& e) {
    std::lock_guard lock(m_mutex);
    std::string line = R"({"event":)";
    json::append_string(line, e.name);
    line += R"(,"payload":)";
    line += e.payload.empty() ? platform::kNullPayload : e.payload;
    line += "}\n";
    write(line);
  }

  std::size_t expect() {
    std::lock_guard lock(m_mutex);
    return m_issued++;
  }

  void answer(std::size_t seq, bool ok, const std::string& json_text) {
    std::string line = ok ? R"({"ok":true,"value":)" + json_text + "}\n"
                          : R"({"ok":false,"error":)" + json_text + "}\n";
    std::lock_guard lock(m_mutex);
    m_ready.emplace(seq, std::move(line));
    while (!m_ready.empty() && m_ready.begin()->first == m_next) {
      write(m_ready.begin()->second);
      m_ready.erase(m_ready.begin());
      ++m_next;
    }
  }

 private:
  void write(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  std::mutex m_mutex;
  std::size_t m_issued = 0;
  std::size_t m_next = 0;
  std::map<std::size_t, std::string> m_ready;
};

std::optional<std::vector<std::uint8_t>> decode_base64(const std::string& text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(),
                                                                      EVP_ENCODE_CTX_free);
  if (!ctx) return std::nullopt;
  EVP_DecodeInit(ctx.get());
  int n = 0;
  int tail = 0;
  if (EVP_DecodeUpdate(ctx.get(), out.data(), &n,
                       reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0)
    return std::nullopt;
  if (EVP_DecodeFinal(ctx.get(), out.data() + n, &tail) < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

bool blank(const std::string& line) {
  return line.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Turns one input line into a request, or the error text to answer it with.
Result<platform::CommandRequest> read_request(const std::string& line) {
  auto parsed = json::parse_arguments(line);
  if (!parsed) return std::move(parsed).take_error();
  const json::Value& v = parsed.value();
  const json::Value* cmd = v.is_object() ? v.find("cmd") : nullptr;
  if (!cmd || !cmd->is_string()) return fail(std::string(kNeedsCmd));
  const json::Value* args = v.find("args");
  const json::Value* bytes = v.find("bytes");
  if (args && bytes) return fail(std::string(kArgsOrBytes));
  platform::CommandRequest request;
  request.command = cmd->as_string();
  request.window_label = std::string(main::windows::kMain);
  if (bytes) {
    if (!bytes->is_string()) return fail(std::string(kBadBase64));
    auto decoded = decode_base64(bytes->as_string());
    if (!decoded) return fail(std::string(kBadBase64));
    request.body = std::move(*decoded);
  } else {
    request.body = args ? *args : json::Value::object();
  }
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything reads the environment, and before any thread starts.
  settle_home_environment();
  long wait_ms = 0;
  bool dump = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dump-commands") == 0) {
      dump = true;
    } else if (std::strcmp(argv[i], "--wait-ms") == 0 && i + 1 < argc) {
      char* end = nullptr;
      wait_ms = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || wait_ms < 0) {
        std::fputs(kUsage, stderr);
        return 2;
      }
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  log::init();
  net::init_http();

  if (dump) {
    std::puts(json::write_compact(main::describe_command_surface(main::command_table())).c_str());
    return 0;
  }

  const auto data_dir = main::open_data_folder();
  if (!data_dir) return 1;

  Output out;
  platform::HeadlessApp app;
  platform::HeadlessOpener opener;
  platform::HeadlessFolderDialog dialog(app, /*auto_cancel=*/true);
  // Launch at login is recorded, never written: this tool is not the program to launch.
  platform::HeadlessAutostart autostart;
  app.set_event_listener([&out](const platform::HeadlessApp::Event& e) { out.event(e); });
  {
    // The runner's own executable is never replaced: no path is handed on, so an installation
    // stops before it writes anything.
    main::Program program(*data_dir,
                          main::ProgramSeams{
                              .app = app,
                              .opener = opener,
                              .folder_dialog = dialog,
                              .autostart = autostart,
                              .http = net::curl_http_client(),
                              .fs = real_fs(),
                              .clock = real_clock(),
                              .identity = crypto::system_identity(),
                              .service_base = net::service_base_from_environment(),
                              .updater_key = std::string(main::product::updater_public_key()),
                              .home = archive::profile_folder(),
                              .windows = main::product::windows(),
                          });
    // Headless windows are always made; there is no shell.
    (void)program.start();

    // Lines are served on this (the main) thread, one after another, as the bridge would, each
    // once the one before it has been answered.
    std::deque<std::string> waiting;
    bool input_ended = false;
    bool serving = false;
    std::function<void()> serve_next = [&] {
      while (!serving && !waiting.empty()) {
        const std::string line = std::move(waiting.front());
        waiting.pop_front();
        if (blank(line)) continue;
        const std::size_t seq = out.expect();
        auto request = read_request(line);
        if (!request) {
          out.answer(seq, false, main::error_json(request.error()));
          continue;
        }
        const std::string name = request->command;
        serving = true;
        request->respond = [&out, &app, &serving, &serve_next, seq](bool ok, std::string text) {
          out.answer(seq, ok, text);
          app.run_on_main([&serving, &serve_next] {
            serving = false;
            serve_next();
          });
        };
        if (!app.invoke(std::move(request).value())) {
          out.answer(seq, false, main::error_json(main::unknown_command_text(name)));
          serving = false;
        }
      }
    };
    std::thread reader([&] {
      std::string line;
      while (std::getline(std::cin, line)) {
        app.run_on_main([&waiting, &serve_next, line] {
          waiting.push_back(line);
          serve_next();
        });
      }
      app.run_on_main([&input_ended] { input_ended = true; });
    });
    constexpr auto kForever = std::chrono::hours(24 * 365);
    app.run_until([&] { return input_ended && waiting.empty() && !serving; }, kForever);
    reader.join();
    if (wait_ms > 0) app.run_until([] { return false; }, std::chrono::milliseconds(wait_ms));
    // What the answered commands set off (a report to the service) ends before the stop.
    (void)program.tasks().wait_idle(kForever);
    (void)program.network().wait_idle(kForever);
    program.stop(0);  // before the windows and the output go
  }
  return 0;
}
