// The libcurl backend against a real server on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "net/curl_client.h"
#include "net/network_jobs.h"
#include "recording_server.h"
#include "test_support.h"

namespace harbix::net {
namespace {

using namespace std::chrono_literals;
using testing::RecordingServer;
using testing::Route;

// Each test gets a fresh loopback server and the client from curl_http_client; get builds a GET to
// a path on that server.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::bypass_proxies(); }
  HttpRequest get(const std::string& path) {
    HttpRequest r;
    r.url = server.base() + path;
    return r;
  }
  RecordingServer server;
  HttpClient& client = curl_http_client();
};

TEST_F(HttpClientTest, AnyStatusIsAResponseWithItsBodyAndHeaders) {
  struct Case {
    int status;
    std::string body;
  } cases[] = {{200, R"({"a":1})"}, {404, "missing"}, {500, ""}};
  // Non-2xx statuses still come back as responses. Header lookup ignores case, and Content-Length
  // matches the body, 0 for the empty one.
  for (const auto& c : cases) {
    server.route("/x", Route::answer(c.status, c.body, "text/plain"));
    auto r = client.perform(get("/x"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    EXPECT_EQ(r->header("content-type"), "text/plain");
    EXPECT_EQ(r->header("Content-Length"), std::to_string(c.body.size()));
  }
}

TEST_F(HttpClientTest, PostSendsExactlyTheBodyAndTheGivenHeaders) {
  server.route("/p", Route::answer(200, ""));
  HttpRequest r = get("/p");
  r.method = "POST";
  r.body = std::string(5000, 'x') + "\"é\n";  // long enough that curl would ask for 100 Continue
  r.headers = {{"Content-Type", "application/json"}};
  ASSERT_TRUE(client.perform(r));
  auto got = server.requests().at(0);
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.body, r.body);
  EXPECT_EQ(got.header("Content-Type"), "application/json");
  // Neither an Expect header nor a User-Agent is added to what the request set.
  EXPECT_FALSE(got.header("Expect"));
  EXPECT_FALSE(got.header("User-Agent"));
}

TEST_F(HttpClientTest, StreamedBodyComesPieceByPieceWithTheFinalResponsesHead) {
  testing::PieceCounter counter;
  server.route("/pkg", Route::in_pieces(
                           {std::string(300, 'a'), std::string(300, 'b'), std::string(400, 'c')})
                           .paced(counter.pace()));
  server.route("/moved", Route::redirect("/pkg"));
  HttpRequest r = get("/moved");
  std::vector<std::size_t> sizes;
  std::vector<std::optional<std::string>> lengths;
  // Pieces arrive through the callback after the redirect, and each one sees the final 200 head
  // with Content-Length 1000 (300+300+400).
  r.on_body = [&](const ResponseHead& head, std::string_view piece) {
    EXPECT_EQ(head.status, 200);
    sizes.push_back(piece.size());
    lengths.push_back(head.header("Content-Length"));
    counter.received();
    return true;
  };
  auto got = client.perform(r);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 200);
  // Once a reader takes the body, the returned response carries none.
  EXPECT_EQ(got->body, "");
  EXPECT_EQ(sizes, (std::vector<std::size_t>{300, 300, 400}));
  for (const auto& l : lengths) EXPECT_EQ(l, "1000");
}

TEST_F(HttpClientTest, FailuresAreErrorsNotResponses) {
  server.route("/big", Route::answer(200, std::string(2000, 'x')));
  server.route("/hang", Route::hang());
  server.route("/cut", Route::close_early(std::string(500, 'x'), 1000));

  HttpRequest big = get("/big");
  // 2000 bytes against a 1000-byte cap fails with kBodyTooLarge rather than returning a truncated
  // response.
  big.max_body = 1000;
  auto r = client.perform(big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kBodyTooLarge);

  HttpRequest stop = get("/big");
  // A reader returning false stops the transfer with kStoppedByReader.
  stop.on_body = [](const ResponseHead&, std::string_view) { return false; };
  r = client.perform(stop);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kStoppedByReader);

  HttpRequest slow = get("/hang");
  // The total timeout ends the hanging request well within kPromptly.
  slow.total_timeout = 300ms;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.perform(slow));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, harbix::testing::kPromptly);

  // The server announces 1000 bytes but closes after 500, which counts as a failure.
  EXPECT_FALSE(client.perform(get("/cut")));

  // Schemes other than http and https fail.
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/"}) {
    HttpRequest other;
    other.url = url;
    EXPECT_FALSE(client.perform(other)) << url;
  }
  // Nothing listens on the port of a server that has gone.
  int gone_port;
  {
    // The server is destroyed at the end of this block, so its port no longer has a listener.
    RecordingServer gone;
    gone_port = gone.port();
  }
  HttpRequest refused;
  refused.url = "http://127.0.0.1:" + std::to_string(gone_port) + "/";
  EXPECT_FALSE(client.perform(refused));
}

TEST_F(HttpClientTest, PlainHttpToAnotherHostIsRefusedBeforeConnecting) {
  testing::ConnectionCounter elsewhere;
  const std::string away = "http://0.0.0.0:" + std::to_string(elsewhere.port()) + "/x";
  server.route("/moved", Route::redirect(away));
  // A plain-http URL to a non-loopback host fails with kPlainHttpRefused, whether it is given
  // directly or reached through a redirect.
  for (const std::string& url : {away, server.base() + "/moved"}) {
    HttpRequest r;
    r.url = url;
    auto got = client.perform(r);
    ASSERT_FALSE(got) << url;
    EXPECT_EQ(got.error(), kPlainHttpRefused) << url;
  }
  // The listener does count: the same port under its loopback address is reached.
  HttpRequest loopback;
  loopback.url = "http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/x";
  EXPECT_FALSE(client.perform(loopback));
  // The loopback request does connect, so a count of one shows the refused attempts never did;
  // this server saw only the /moved request.
  EXPECT_EQ(elsewhere.count(), 1);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, AbortEndsAWaitingTransferPromptly) {
  server.route("/hang", Route::hang());
  AbortSignal abort;
  HttpRequest r = get("/hang");
  // The request holds only a pointer, so the signal must outlive perform.
  r.abort = &abort;
  std::chrono::steady_clock::time_point aborted_at;
  std::thread aborter([&] {
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
    aborted_at = std::chrono::steady_clock::now();
    // Aborts only once the server holds the request, so the abort lands on a waiting transfer.
    abort.abort();
  });
  auto got = client.perform(r);
  const auto ended = std::chrono::steady_clock::now();
  aborter.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kAborted);
  // Far below the hour the server would hold it (the latency itself is a benchmark's figure).
  EXPECT_LT(ended - aborted_at, harbix::testing::kPromptly);
  // A signal already set stops the next request before it goes out.
  EXPECT_FALSE(client.perform(r));
  // Still one request: the second one never reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, CertificatesAreVerified) {
  // A per-process directory for the generated certificate and key, removed at the end of the test.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("harbix-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto [cert, key] = testing::make_self_signed(dir);
  RecordingServer tls(cert, key);
  tls.route("/x", Route::answer(200, "{}"));
  HttpRequest r;
  r.url = tls.base(true) + "/x";
  auto got = client.perform(r);
  // A self-signed certificate is not trusted, so the request fails.
  EXPECT_FALSE(got);
  std::filesystem::remove_all(dir);
}

TEST(NetworkJobsTest, ShutdownAbortsWaitsAndTransfersAndRefusesNewJobs) {
  testing::bypass_proxies();
  RecordingServer server;
  server.route("/hang", Route::hang());
  NetworkJobs jobs;
  std::atomic<int> ended{0};
  // One job blocks in a one-hour wait and the other in a hanging request; shutdown must abort
  // both, wait for both to finish, then refuse new jobs.
  ASSERT_TRUE(jobs.start([&](const AbortSignal& abort) {
    // A true result means the hour ran out without an abort.
    if (abort.wait_for(1h)) ADD_FAILURE() << "the wait was not aborted";
    ++ended;
  }));
  ASSERT_TRUE(jobs.start([&](const AbortSignal& abort) {
    HttpRequest r;
    r.url = server.base() + "/hang";
    r.abort = &abort;
    EXPECT_FALSE(curl_http_client().perform(r));
    ++ended;
  }));
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  // Both jobs are still busy, so wait_idle gives up after 50 ms.
  EXPECT_FALSE(jobs.wait_idle(50ms));
  const auto t0 = std::chrono::steady_clock::now();
  jobs.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, harbix::testing::kPromptly);
  // Both job bodies ran to the end before shutdown returned.
  EXPECT_EQ(ended.load(), 2);
  EXPECT_FALSE(jobs.start([](const AbortSignal&) {}));
}

}  // namespace
}  // namespace harbix::net
