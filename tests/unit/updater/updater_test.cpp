// The updater against a real server on 127.0.0.1, with packages signed by real minisign keys.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "net/curl_client.h"
#include "recording_server.h"
#include "updater/minisign.h"
#include "updater/texts.h"
#include "updater/updater.h"
#include "updater_support.h"

namespace harbix::updater {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using harbix::testing::RecordingServer;
using harbix::testing::Route;

// The path the tests serve the manifest on; the fixture's "linux" target and "x86_64" arch make
// the updater ask for this path.
constexpr const char* kManifestPath = "/api/update/linux/x86_64/latest.json";

// Records each emitted event as "name payload" under a mutex, since emits may arrive from job
// threads. Each progress event also calls pieces.received(), which routes built with
// .paced(sink.pieces.pace()) take as their pace.
class RecordingSink : public platform::EventSink {
 public:
  void emit_all(std::string_view event, std::string payload) override {
    {
      std::lock_guard lock(m_mutex);
      m_events.push_back(std::string(event) + " " + payload);
    }
    if (event == kProgressEvent) pieces.received();
  }
  harbix::testing::PieceCounter pieces;
  // Returns a copy, so callers can go through the events without holding the lock.
  std::vector<std::string> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_events;
};

// `extra` must begin with a comma when it is not empty. For example, manifest("1.0.13", "", "{}")
// gives {"version":"1.0.13","platforms":{}}.
std::string manifest(const std::string& version, const std::string& extra,
                     const std::string& platforms) {
  return R"({"version":")" + version + "\"" + extra + R"(,"platforms":)" + platforms + "}";
}

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() {
    harbix::testing::bypass_proxies();
    fs::create_directories(exe().parent_path());
    write_text(exe(), "old program");
    // The endpoint is this server's base address followed by kEndpointPath.
    settings.endpoint = server.base() + std::string(kEndpointPath);
    settings.public_key = keys.configured();
    settings.current_version = "1.0.12";
    settings.target = "linux";
    settings.arch = "x86_64";
    settings.executable = exe().string();
  }
  // The destructor body runs before the members are destroyed, so jobs are stopped while the
  // server and the sink still exist.
  ~UpdaterTest() override { jobs.shutdown(); }

  fs::path exe() const { return tmp.path() / "bin" / "harbix"; }
  Updater make() {
    fs::create_directories(exe().parent_path());
    // The restart callback only counts calls and reports success, so tests can assert how many
    // installs completed.
    return Updater(settings, net::curl_http_client(), jobs, sink, [this]() -> Status {
      ++restarts;
      return {};
    });
  }
  // Offers `version` whose package at /pkg is `package`, signed as `signature`.
  void offer(const std::string& signature, const std::string& version = "1.0.13") {
    // The package URL is /pkg on this same server, with the given signature text placed as is.
    const std::string platforms = R"({"linux-x86_64":{"url":")" + server.base() +
                                  R"(/pkg","signature":")" + signature + R"("}})";
    server.route(kManifestPath,
                 Route::answer(200, manifest(version, R"(,"notes":"n")", platforms)));
  }
  std::string package(const std::string& program = "new program") {
    return make_package({{"harbix", AE_IFREG, program, "", false}});
  }
  static std::vector<std::string> pieces_of(const std::string& p) {
    // Thirds, with the last piece taking the remainder: a size of 10 gives pieces of 3, 3 and 4.
    const std::size_t a = p.size() / 3, b = p.size() / 3;
    return {p.substr(0, a), p.substr(a, b), p.substr(a + b)};
  }
  // The error text of an install that must fail ("passed" when it did not).
  std::string install_error(Updater& u) {
    auto s = install(u);
    return s ? "passed" : s.error();
  }
  Status install(Updater& u) {
    std::promise<Status> done;
    u.install_update([&](Status s) { done.set_value(std::move(s)); });
    auto f = done.get_future();
    // Gives up after 20 s with "no answer", so a missing callback fails the test instead of
    // blocking it.
    if (f.wait_for(20s) != std::future_status::ready) return fail("no answer");
    return f.get();
  }
  std::size_t progress_events() {
    std::size_t n = 0;
    // Adds 1 for each event whose text begins with the progress event name.
    for (const auto& e : sink.events()) n += e.starts_with(kProgressEvent);
    return n;
  }

  harbix::testing::TempDir tmp;
  KeyPair keys{tmp.path(), "keys"};
  RecordingServer server;
  net::NetworkJobs jobs;
  RecordingSink sink;
  UpdaterSettings settings;
  int restarts = 0;
};

// The answer of a check and the progress payload, byte for byte, null for what is absent.
TEST(UpdaterRecords, ExactCompactText) {
  // Absent optional fields are written as null rather than left out; the date text is written
  // exactly as given.
  const struct Case {
    const char* what;
    json::Value written;
    std::string text;
  } cases[] = {
      {"nothing new", UpdateCheckResult{}.to_json(),
       R"({"available":false,"version":null,"notes":null,"date":null})"},
      {"all given",
       UpdateCheckResult{true, "1.0.13", "修复 \"x\"\n", "2025-06-01 9:05:00.0 +00:00:00"}
           .to_json(),
       R"({"available":true,"version":"1.0.13","notes":"修复 \"x\"\n",)"
       R"("date":"2025-06-01 9:05:00.0 +00:00:00"})"},
      {"empty texts", UpdateCheckResult{true, "", "", std::nullopt}.to_json(),
       R"({"available":true,"version":"","notes":"","date":null})"},
      {"a piece without a length", DownloadProgress{10, std::nullopt}.to_json(),
       R"({"chunk":10,"total":null})"},
      {"a piece of a known length", DownloadProgress{0, 0}.to_json(), R"({"chunk":0,"total":0})"},
      {"the largest", DownloadProgress{UINT64_MAX, UINT64_MAX}.to_json(),
       R"({"chunk":18446744073709551615,"total":18446744073709551615})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::write_compact(c.written), c.text) << c.what;
}

TEST_F(UpdaterTest, CheckAnswersWhatTheManifestOffers) {
  const std::string linux_entry =
      R"({"linux-x86_64":{"url":"https://x/p.tar.gz","signature":"c2ln"}})";
  struct Case {
    std::string what;
    int status;
    std::string body;
    std::string answer;  // JSON, or the error's start
    bool ok;
  } cases[] = {
      {"newer with notes and date", 200,
       manifest("1.0.13", R"(,"notes":"修复 \"x\"","pub_date":"2025-06-01T09:05:00Z")",
                linux_entry),
       R"({"available":true,"version":"1.0.13","notes":"修复 \"x\"","date":"2025-06-01 9:05:00.0 +00:00:00"})",
       true},
      {"newer without either", 200, manifest("v1.1.0", "", linux_entry),
       R"({"available":true,"version":"v1.1.0","notes":null,"date":null})", true},
      {"same", 200, manifest("1.0.12", R"(,"notes":"n")", linux_entry),
       R"({"available":false,"version":null,"notes":null,"date":null})", true},
      {"older by number, newer by text", 200, manifest("1.0.9", "", linux_entry),
       R"({"available":false,"version":null,"notes":null,"date":null})", true},
      {"newer by number, older by text", 200, manifest("1.0.100", "", linux_entry),
       R"({"available":true,"version":"1.0.100","notes":null,"date":null})", true},
      {"offset date with a fraction", 200,
       manifest("1.0.13", R"(,"pub_date":"2025-06-01T14:30:15.25+08:00")", linux_entry),
       R"({"available":true,"version":"1.0.13","notes":null,"date":"2025-06-01 14:30:15.25 +08:00:00"})",
       true},
      {"404", 404, "{}", std::string(texts::kManifestStatus) + "404", false},
      {"500", 500, "oops", std::string(texts::kManifestStatus) + "500", false},
      {"not JSON", 200, "<html>", std::string(texts::kManifestNotJson), false},
      {"no entry", 200, manifest("1.0.13", "", R"({"windows-x86_64":{"url":"u","signature":"s"}})"),
       std::string(texts::kManifestNoPlatform) + "linux-x86_64", false},
      {"bad version", 200, manifest("1.0", "", linux_entry),
       std::string(texts::kManifestBadVersion) + "1.0", false},
  };
  Updater u = make();
  for (const auto& c : cases) {
    server.route(kManifestPath, Route::answer(c.status, c.body));
    // run_check answers directly and synchronously, with no callback or events.
    auto r = u.run_check(jobs.abort_signal());
    ASSERT_EQ(r.ok(), c.ok) << c.what << (r ? "" : ": " + r.error());
    if (c.ok) EXPECT_EQ(json::write_compact(r->to_json()), c.answer) << c.what;
    else EXPECT_TRUE(r.error().starts_with(c.answer)) << c.what << ": " << r.error();
  }
  const auto got = server.requests().at(0);
  // The User-Agent carries the current version.
  EXPECT_EQ(got.header("User-Agent"), "Harbix-updater/1.0.12");
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(UpdaterTest, DownloadReportsEachPieceThenReadyThenInstallsAndRestarts) {
  std::string program(1000000, 'x');
  const std::string pkg = package(program);
  offer(keys.sign(pkg));
  // The package is served in three paced pieces with a Content-Length, answering only requests
  // that accept octet-stream.
  server.route("/pkg", Route::in_pieces(pieces_of(pkg))
                           .paced(sink.pieces.pace())
                           .accepting("application/octet-stream"));
  Updater u = make();
  ASSERT_TRUE(install(u));
  const auto p = pieces_of(pkg);
  const std::string total = std::to_string(pkg.size());
  // Each progress event gives that piece's own size, not a running sum, with the total taken from
  // Content-Length. Then comes the ready event with a null payload.
  EXPECT_EQ(sink.events(), (std::vector<std::string>{
                               std::string(kProgressEvent) + R"( {"chunk":)" +
                                   std::to_string(p[0].size()) + R"(,"total":)" + total + "}",
                               std::string(kProgressEvent) + R"( {"chunk":)" +
                                   std::to_string(p[1].size()) + R"(,"total":)" + total + "}",
                               std::string(kProgressEvent) + R"( {"chunk":)" +
                                   std::to_string(p[2].size()) + R"(,"total":)" + total + "}",
                               std::string(kReadyEvent) + " null"}));
  EXPECT_EQ(read_text(exe()), program);
  EXPECT_EQ(restarts, 1);
  // No downloaded or temporary file is left beside the executable.
  EXPECT_EQ(folder_names(exe().parent_path()), std::vector<std::string>{"harbix"});
}

TEST_F(UpdaterTest, TotalIsNullWithoutALengthAndTheFinalOnesAfterARedirect) {
  const std::string pkg = package();
  offer(keys.sign(pkg, /*legacy=*/true));
  server.route("/pkg", Route::redirect("/real"));
  // Sent without a Content-Length, so every progress event's total is null.
  server.route("/real",
               Route::in_pieces({pkg.substr(0, 10), pkg.substr(10)}, /*content_length=*/false)
                   .paced(sink.pieces.pace()));
  Updater u = make();
  auto first = install(u);
  ASSERT_TRUE(first) << first.error();
  const auto events = sink.events();
  // Two progress events for the two pieces, then ready.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], std::string(kProgressEvent) + R"( {"chunk":10,"total":null})");
  EXPECT_EQ(events[2], std::string(kReadyEvent) + " null");

  // After a successful install the process restarts: that updater takes no second one.
  EXPECT_EQ(install_error(u), texts::kInProgress);
  sink.clear();
  // /pkg still redirects; the final response now has a length, and the first event's total equals
  // the package size.
  server.route("/real", Route::in_pieces({pkg}));
  Updater fresh = make();
  ASSERT_TRUE(install(fresh));
  EXPECT_EQ(sink.events().at(0), std::string(kProgressEvent) + R"( {"chunk":)" +
                                     std::to_string(pkg.size()) + R"(,"total":)" +
                                     std::to_string(pkg.size()) + "}");
  EXPECT_EQ(restarts, 2);
}

TEST_F(UpdaterTest, FailedDownloadsInstallNothing) {
  const std::string pkg = package();
  offer(keys.sign(pkg));
  Updater u = make();

  server.route("/pkg", Route::answer(403, "forbidden", "text/plain"));
  // A non-2xx answer is reported as kDownloadStatus followed by the code, before any progress
  // event.
  EXPECT_EQ(install_error(u), std::string(texts::kDownloadStatus) + "403");
  EXPECT_EQ(progress_events(), 0u);

  server.route("/pkg", Route::answer(404, ""));
  EXPECT_EQ(install_error(u), std::string(texts::kDownloadStatus) + "404");

  // Half the bytes arrive under a full-length header, then the connection closes. The partial
  // bytes still produce at least one progress event, and the error starts with kDownloadFailed.
  server.route("/pkg", Route::close_early(pkg.substr(0, pkg.size() / 2), pkg.size()));
  auto s = install(u);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with(texts::kDownloadFailed)) << s.error();
  EXPECT_GE(progress_events(), 1u);

  // The route accepts only application/json, which the updater's request does not, so it gets a
  // 406.
  server.route("/pkg", Route::in_pieces({pkg}).accepting("application/json"));
  EXPECT_EQ(install_error(u), std::string(texts::kDownloadStatus) + "406");

  // No failed download ever reaches the ready event.
  for (const auto& e : sink.events()) EXPECT_FALSE(e.starts_with(kReadyEvent)) << e;
  EXPECT_EQ(read_text(exe()), "old program");
  EXPECT_EQ(restarts, 0);
}

TEST_F(UpdaterTest, ABadSignatureFailsAfterTheReadyEvent) {
  const std::string pkg = package();
  KeyPair other(tmp.path(), "other");
  std::string changed = pkg;
  // Flips one bit of the middle byte of the served package while the signature still covers the
  // original.
  changed[pkg.size() / 2] ^= 0x20;
  std::string sig_file = decode_base64(keys.sign(pkg)).value();
  // 18 is the length of "\ntrusted comment: ", so "x" goes at the start of the comment, after
  // signing.
  sig_file.insert(sig_file.find("\ntrusted comment: ") + 18, "x");
  struct Case {
    std::string what;
    std::string served;
    std::string signature;
    std::string_view error;
  } cases[] = {
      {"another key", pkg, other.sign(pkg), texts::kOtherKey},
      {"a changed byte", changed, keys.sign(pkg), texts::kSignatureMismatch},
      {"a changed trusted comment", pkg, base64(sig_file), texts::kTrustedCommentMismatch},
  };
  Updater u = make();
  for (const auto& c : cases) {
    sink.clear();
    offer(c.signature);
    server.route("/pkg", Route::in_pieces({c.served}));
    EXPECT_EQ(install_error(u), c.error) << c.what;
    // The ready event comes before the signature check, so it is the last event even though the
    // install fails.
    EXPECT_EQ(sink.events().back(), std::string(kReadyEvent) + " null") << c.what;
    EXPECT_EQ(read_text(exe()), "old program") << c.what;
  }
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(folder_names(exe().parent_path()), std::vector<std::string>{"harbix"});
}

TEST_F(UpdaterTest, OnlyTheVersionTheSignatureCoversMayBeInstalled) {
  const std::string old_pkg = package("old release");
  struct Case {
    std::string what;
    std::string offered;  // the manifest's version
    std::string trusted;  // the trusted comment it was signed with
    std::string error;    // empty: installs
  } cases[] = {
      {"an old release offered as newer", "9.9.9", "timestamp:1 version:1.0.11 file:harbix.tar.gz",
       std::string(texts::kSignedVersionMismatch) + "1.0.11"},
      {"the running release offered as newer", "1.0.13", "version:1.0.12",
       std::string(texts::kSignedVersionMismatch) + "1.0.12"},
      {"a newer number than the one offered", "1.0.13", "version:1.0.14",
       std::string(texts::kSignedVersionMismatch) + "1.0.14"},
      {"the same number written otherwise", "1.0.13", "version:v1.0.13",
       std::string(texts::kSignedVersionMismatch) + "v1.0.13"},
      {"a comment without a version", "1.0.13", "timestamp:1 file:harbix.tar.gz",
       std::string(texts::kNoSignedVersion)},
      {"an empty version field", "1.0.13", "version: 1.0.13", std::string(texts::kNoSignedVersion)},
      {"a version in other words", "1.0.13", "harbix 1.0.13", std::string(texts::kNoSignedVersion)},
  };
  Updater u = make();
  for (const auto& c : cases) {
    sink.clear();
    // Signs the old package with this case's trusted comment and offers it under the case's
    // version.
    offer(keys.sign(old_pkg, false, c.trusted), c.offered);
    server.route("/pkg", Route::in_pieces({old_pkg}));
    EXPECT_EQ(install_error(u), c.error) << c.what;
    // Refused after the download, like every other check of the package.
    EXPECT_EQ(sink.events().back(), std::string(kReadyEvent) + " null") << c.what;
    EXPECT_EQ(read_text(exe()), "old program") << c.what;
  }
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(folder_names(exe().parent_path()), std::vector<std::string>{"harbix"});

  // Signed as what it is, in any place of the comment, in either signature form.
  for (bool legacy : {false, true}) {
    // The version token comes after a tab here. A fresh Updater is needed each time because one
    // that has installed refuses another, and the executable is reset after each install.
    offer(keys.sign(old_pkg, legacy, "file:harbix-1.0.13.tar.gz\tversion:1.0.13"), "1.0.13");
    Updater fresh = make();
    auto s = install(fresh);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(read_text(exe()), "old release");
    write_text(exe(), "old program");
  }
  // Only the two correctly signed installs ran the restart callback.
  EXPECT_EQ(restarts, 2);
}

TEST_F(UpdaterTest, APackageAddressOnAnotherHostIsNeverConnectedTo) {
  harbix::testing::ConnectionCounter elsewhere;
  // A plain-http address on a host other than the manifest's server is refused before any
  // connection. The counter records any connection that does arrive.
  const std::string away = "http://0.0.0.0:" + std::to_string(elsewhere.port()) + "/pkg";
  const std::string platforms = R"({"linux-x86_64":{"url":")" + away + R"(","signature":"c2ln"}})";
  server.route(kManifestPath, Route::answer(200, manifest("1.0.13", "", platforms)));
  Updater u = make();
  EXPECT_EQ(install_error(u),
            std::string(texts::kDownloadFailed) + std::string(net::kPlainHttpRefused));
  // Nor through a redirect of the package's own address.
  offer("c2ln");
  server.route("/pkg", Route::redirect(away));
  EXPECT_EQ(install_error(u),
            std::string(texts::kDownloadFailed) + std::string(net::kPlainHttpRefused));
  EXPECT_EQ(elsewhere.count(), 0);
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(UpdaterTest, NoNewerReleaseNoDownload) {
  // The same version as the one running means no download; the empty platforms object raises no
  // error because nothing is newer.
  server.route(kManifestPath, Route::answer(200, manifest("1.0.12", "", "{}")));
  Updater u = make();
  EXPECT_EQ(install_error(u), texts::kNoUpdate);
  EXPECT_TRUE(sink.events().empty());
  // Only the manifest was fetched.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UpdaterTest, OneInstallAtATimeAndQuitAbortsIt) {
  const std::string pkg = package();
  offer(keys.sign(pkg));
  server.route("/pkg", Route::hang());
  Updater u = make();
  std::promise<Status> first;
  u.install_update([&](Status s) { first.set_value(std::move(s)); });
  // Two requests show the first install got past the manifest and is now hanging on the package.
  ASSERT_TRUE(server.wait_for_requests(2, 5s));  // the manifest, then the package
  // While one install runs, a second is refused at once with kInProgress.
  EXPECT_EQ(install_error(u), texts::kInProgress);
  const auto t0 = std::chrono::steady_clock::now();
  // Shutdown must abort the hanging download promptly and hand the first install a failure within
  // 1 s.
  jobs.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, harbix::testing::kPromptly);
  auto f = first.get_future();
  ASSERT_EQ(f.wait_for(1s), std::future_status::ready);
  EXPECT_FALSE(f.get());
  EXPECT_EQ(read_text(exe()), "old program");
}

}  // namespace
}  // namespace harbix::updater
