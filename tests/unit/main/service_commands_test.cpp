#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "harness.h"
#include "recording_server.h"
#include "updater/texts.h"
#include "updater_support.h"

namespace harbix::main::testing {
namespace {

using harbix::testing::RecordingServer;
using harbix::testing::Route;
namespace up = harbix::updater;

// The path the update check fetches on this platform. The manifest routed here points its package
// URL back at this same server's /pkg route.
constexpr const char* kManifestPath = "/api/update/linux/x86_64/latest.json";

class ServiceCommands : public ::testing::Test {
 protected:
  // Proxies are bypassed before any client is built, so a proxy set in the environment cannot
  // intercept the loopback requests.
  ServiceCommands() { harbix::testing::bypass_proxies(); }
  RecordingServer server;
};

TEST_F(ServiceCommands, FunnelEventAnswersNullBeforeTheServiceDoes) {
  // The service never answers, so a prompt null can only come from the command not waiting on its
  // POST.
  server.route("/api/events", Route::hang());
  Harness h(command_table(), server.base());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(h.invoke("log_funnel_event", R"({"event":"onboarding_complete"})"), ok("null"));
  // kPromptly bounds the whole call; a command that waited on the hanging route would overrun it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, harbix::testing::kPromptly);
  // The request still goes out in the background, and waiting for it here keeps the body check
  // below from racing it.
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  // The id written under the harness home must be the same one sent in the body, and it must be
  // exactly 64 characters.
  const std::string id = up::testing::read_text(h.home() / "harbix" / "client_id");
  ASSERT_EQ(id.size(), 64u);
  EXPECT_EQ(server.requests().at(0).body,
            R"({"client_id":")" + id +
                R"(","event":"onboarding_complete","version":"1.0.12","platform":"linux"})");
  // A wrong argument type is refused with a message naming the argument, the command and the type
  // found.
  EXPECT_EQ(h.invoke("log_funnel_event", R"({"event":1})"),
            err("invalid args `event` for command `log_funnel_event`: invalid type: integer `1`, "
                "expected a string"));
}

TEST_F(ServiceCommands, UpdateCommandsAnswerAndTheirEventsReachEveryWindow) {
  harbix::testing::TempDir tmp;
  up::testing::KeyPair keys(tmp.path(), "keys");
  // A one-entry package holding a regular file, signed below with a test key pair whose public
  // half the harness is configured with.
  const std::string pkg = up::testing::make_package({{"harbix", AE_IFREG, "new", "", false}});
  server.route(kManifestPath,
               Route::answer(200, R"({"version":"1.0.13","notes":"n","platforms":{"linux-x86_64":)"
                                  R"({"url":")" +
                                      server.base() + R"(/pkg","signature":")" + keys.sign(pkg) +
                                      R"("}}})"));
  // Set only after the harness exists; the pacing callback reads it once the download starts,
  // which is after the assignment.
  Harness* harness = nullptr;
  // The second piece goes out once the first one's event is there.
  server.route("/pkg", Route::in_pieces({pkg.substr(0, 20), pkg.substr(20)})
                           .paced([&harness](std::size_t n) {
                             // Polls up to 1000 times at 5 ms (5 s in all) until at least n events
                             // have been emitted. The second piece is therefore sent only after
                             // the progress event for the first has been recorded, which makes the
                             // event sequence deterministic.
                             for (int i = 0; i < 1000 && harness->app().events().size() < n; ++i)
                               std::this_thread::sleep_for(5ms);
                           }));
  Harness h(command_table(), server.base(), keys.configured());
  harness = &h;

  // The manifest advertises a newer version, so the answer reports it as available with the
  // manifest's notes and no date.
  EXPECT_EQ(h.invoke("check_update"),
            ok(R"({"available":true,"version":"1.0.13","notes":"n","date":null})"));
  // The command runner records no executable of its own to replace: the install stops there,
  // after the download and the signature check.
  EXPECT_EQ(h.invoke("install_update"), err(up::texts::kNoExecutablePath));
  std::vector<std::string> events;
  for (const auto& e : h.app().events()) events.push_back(e.name + " " + e.payload);
  const std::string total = std::to_string(pkg.size());
  // The first event carries chunk 20. For a package of 100 bytes the second would carry chunk 80,
  // both with total 100, and a single ready event follows.
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"(update-download-progress {"chunk":20,"total":)" + total + "}",
                        R"(update-download-progress {"chunk":)" + std::to_string(pkg.size() - 20) +
                            R"(,"total":)" + total + "}",
                        "update-ready-to-install null"}));

  // A second installation while one runs.
  server.route("/pkg", Route::hang());
  // The hanging /pkg route keeps this install busy; its handle stays in scope until the end of the
  // test.
  auto first = h.start("install_update", json::Value::object());
  // Waits until the server has seen five requests in total, by which point this install is under
  // way.
  ASSERT_TRUE(server.wait_for_requests(5, 5s));
  // While the first install runs, a second one is refused with the in-progress text.
  EXPECT_EQ(h.invoke("install_update"), err(up::texts::kInProgress));
  (void)first;
}

// The command runner reads the service address from its environment, once, like the program.
TEST_F(ServiceCommands, TheEnvironmentNamesTheServiceOrIsRefusedWithOneLine) {
  // A temp dir under the system temp root serves as the data home for the child process and holds
  // its input, stdout and stderr files.
  harbix::testing::TempDir home{fs::temp_directory_path().string()};
  server.route("/api/events", Route::answer(200, "{}"));
  // Runs the invoke binary once through the shell with the given service URL and JSON-lines stdin.
  // It expects exit status 0 even when the URL is refused, and returns what the binary wrote to
  // stderr.
  auto run = [&](const std::string& url, const std::string& input) {
    std::ofstream(home.path() / "in.jsonl") << input;
    const std::string command = "XDG_DATA_HOME='" + home.path().string() +
                                "' HARBIX_SERVICE_URL='" + url + "' '" +
                                HARBIX_INVOKE_PATH "' < '" + (home.path() / "in.jsonl").string() +
                                "' > '" + (home.path() / "out").string() + "' 2> '" +
                                (home.path() / "err").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return up::testing::read_text(home.path() / "err");
  };
  // A loopback http base is accepted: stderr stays empty and the event reaches this server.
  EXPECT_EQ(run(server.base(), R"({"cmd":"log_funnel_event","args":{"event":"e"}})"), "");
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  EXPECT_EQ(server.requests().at(0).path, "/api/events");

  // A plain-http remote host, a base with a trailing slash and a non-http scheme are each refused,
  // even with empty input.
  for (const std::string bad : {"http://example.com", "https://example.com/", "ftp://127.0.0.1"}) {
    const std::string err = run(bad, "");
    // The refusal starts with the ignored notice, ends with the default base used instead, and
    // spans exactly one line.
    EXPECT_TRUE(err.starts_with("HARBIX_SERVICE_URL ignored (")) << err;
    EXPECT_TRUE(err.ends_with("; using https://service.harbix.app\n")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

}  // namespace
}  // namespace harbix::main::testing
