// On 127.0.0.1: the time from AbortSignal::abort to the return of a transfer that waits on a
// silent peer (a socket that listens and never reads), and the time of one small GET to the
// tests' recording server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "net/curl_client.h"
#include "recording_server.h"

using namespace std::chrono;
using harbix::testing::RecordingServer;
using harbix::testing::Route;

namespace {

void report(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%s median: %.2f ms\n%s p95: %.2f ms\n%s max: %.2f ms\n", name, ms[ms.size() / 2],
              name, ms[ms.size() * 95 / 100], name, ms.back());
}

}  // namespace

int main() {
  harbix::testing::bypass_proxies();
  harbix::net::init_http();
  RecordingServer server;
  server.route("/small", Route::answer(200, R"({"ok":true})"));
  // The kernel completes the connections; nobody ever answers them.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(silent, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(silent, 128) != 0 ||
      ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return 1;
  const std::string silent_url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  auto& client = harbix::net::curl_http_client();

  constexpr int kRounds = 50;
  std::vector<double> abort_ms;
  for (int i = 0; i < kRounds; ++i) {
    harbix::net::AbortSignal abort;
    harbix::net::HttpRequest r;
    r.url = silent_url;
    r.abort = &abort;
    steady_clock::time_point aborted;
    std::thread t([&] {
      std::this_thread::sleep_for(milliseconds(30));  // connected and waiting by then
      aborted = steady_clock::now();
      abort.abort();
    });
    (void)client.perform(r);
    const auto ended = steady_clock::now();
    t.join();
    abort_ms.push_back(duration<double, std::milli>(ended - aborted).count());
  }
  report("abort to return", abort_ms);

  std::vector<double> get_ms;
  for (int i = 0; i < kRounds; ++i) {
    harbix::net::HttpRequest r;
    r.url = server.base() + "/small";
    const auto t0 = steady_clock::now();
    (void)client.perform(r);
    get_ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
  }
  report("small GET", get_ms);
  ::close(silent);
  return 0;
}
